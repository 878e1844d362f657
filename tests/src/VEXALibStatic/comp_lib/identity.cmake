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
# 4:4:4: our decoder against the reconstruction and the kernel sets against
# each other (no outside decoder reads this form).
brevonix_test(vexa_encoder_444_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/encoder_444_test.cpp
  LIBS vexa)
