# CABAC streams of the encoder checked three ways; runs the ffmpeg binary.
brevonix_test(vexa_encoder_cabac_ffmpeg_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/encoder_cabac_ffmpeg_test.cpp
  LIBS vexa
  LABELS nosan)
brevonix_test(vexa_encoder_cabac_ffmpeg_large_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/encoder_cabac_ffmpeg_large_test.cpp
  LIBS vexa
  LABELS conformance nosan
  TIMEOUT 900)
