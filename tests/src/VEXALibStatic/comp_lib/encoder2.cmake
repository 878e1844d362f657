# Tests of the encoder's entry points and intra pictures.
set(_enc2_dir ${CMAKE_CURRENT_LIST_DIR})
brevonix_test(vexa_encoder_intra_test
  SOURCES ${_enc2_dir}/encoder_intra_test.cpp
  LIBS vexa)
# The same round trips through the portable kernels only.
add_test(NAME vexa_encoder_intra_test_portable COMMAND vexa_encoder_intra_test)
set_tests_properties(vexa_encoder_intra_test_portable PROPERTIES LABELS "quick" TIMEOUT 120
                     ENVIRONMENT "BREVONIX_CPU_MASK=0")
# Run the ffmpeg binary: not in sanitizer builds.
brevonix_test(vexa_encoder_intra_ffmpeg_test
  SOURCES ${_enc2_dir}/encoder_ffmpeg_test.cpp
  LIBS vexa
  LABELS nosan)
brevonix_test(vexa_encoder_intra_ffmpeg_large_test
  SOURCES ${_enc2_dir}/encoder_ffmpeg_large_test.cpp
  LIBS vexa
  LABELS conformance nosan
  TIMEOUT 900)
brevonix_test(vexa_encoder_intra_mb_test
  SOURCES ${_enc2_dir}/intra_enc_test.cpp
  LIBS vexa)
brevonix_test(vexa_encoder_transform8x8_test
  SOURCES ${_enc2_dir}/transform8x8_test.cpp
  LIBS vexa)
