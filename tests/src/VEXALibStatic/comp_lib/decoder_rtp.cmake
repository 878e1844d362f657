# x264 streams packetized by our RTP payload (modes 0 and 1), rebuilt and
# decoded: the same frames as the stream decoded directly.
brevonix_test(vexa_decoder_rtp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/decoder_rtp_test.cpp
              LIBS vexa LABELS nosan TIMEOUT 120)
