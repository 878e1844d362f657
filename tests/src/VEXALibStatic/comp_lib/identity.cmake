# Portable and SIMD kernels give the encoder identical streams; both run the
# ffmpeg binary.
brevonix_test(vexa_encoder_identity_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/encoder_identity_test.cpp
  LIBS vexa
  LABELS nosan)
brevonix_test(vexa_encoder_identity_large_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/encoder_identity_large_test.cpp
  LIBS vexa
  LABELS conformance nosan
  TIMEOUT 1800)
