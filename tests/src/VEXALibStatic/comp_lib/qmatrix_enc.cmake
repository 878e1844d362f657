# The encoder with matrix files, checked three ways; runs the ffmpeg binary.
brevonix_test(vexa_encoder_qmatrix_ffmpeg_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/encoder_qmatrix_ffmpeg_test.cpp
  LIBS vexa
  LABELS nosan)
