# Tests of the encoder's P pictures: motion search, inter coding, refresh,
# temporal levels.
set(_enc3_dir ${CMAKE_CURRENT_LIST_DIR})
# Runs the ffmpeg binary: not in sanitizer builds.
brevonix_test(vexa_encoder_inter_ffmpeg_test
  SOURCES ${_enc3_dir}/encoder_inter_ffmpeg_test.cpp
  LIBS vexa
  LABELS nosan)
brevonix_test(vexa_encoder_inter_test
  SOURCES ${_enc3_dir}/encoder_inter_test.cpp
  LIBS vexa)
brevonix_test(vexa_encoder_decisions_test
  SOURCES ${_enc3_dir}/encoder_decisions_test.cpp
  LIBS vexa)
brevonix_test(vexa_encoder_inter_ffmpeg_large_test
  SOURCES ${_enc3_dir}/encoder_inter_ffmpeg_large_test.cpp
  LIBS vexa
  LABELS conformance nosan
  TIMEOUT 900)
