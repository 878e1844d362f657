# H.264 RTP payload
brevonix_test(h264rtp_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/h264rtp_test.cpp LIBS vexa)
# Against the x264 command-line encoder and FFmpeg's RTP receiver and muxer.
brevonix_test(h264rtp_interop_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/h264rtp_interop_test.cpp
              LIBS vexa testsupport LABELS nosan TIMEOUT 120)
brevonix_fuzzer(fuzz_h264rtp_depacketize SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_h264rtp_depacketize.cpp LIBS vexa)
brevonix_fuzzer(fuzz_h264rtp_roundtrip SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz_h264rtp_roundtrip.cpp LIBS vexa
                CORPUS ${CMAKE_CURRENT_LIST_DIR}/rtp_corpus)
