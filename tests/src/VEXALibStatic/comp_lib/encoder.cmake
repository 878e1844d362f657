# Tests of the encoder's bit writer, NAL units, CAVLC writers and parameter sets.
set(_enc_dir ${CMAKE_CURRENT_LIST_DIR})
brevonix_test(vexa_encoder_bitstream_test
  SOURCES ${_enc_dir}/bitstream_enc_test.cpp ${_enc_dir}/nalu_enc_test.cpp
  LIBS vexa)
brevonix_test(vexa_encoder_cavlc_test
  SOURCES ${_enc_dir}/cavlc_enc_test.cpp
  LIBS vexa)
brevonix_test(vexa_encoder_parset_test
  SOURCES ${_enc_dir}/parset_enc_test.cpp
  LIBS vexa)
# Runs the ffmpeg binary: not in sanitizer builds.
brevonix_test(vexa_encoder_parset_ffmpeg_test
  SOURCES ${_enc_dir}/parset_stream_test.cpp
  LIBS vexa
  LABELS nosan)
brevonix_test(vexa_encoder_parset_dec_test
  SOURCES ${_enc_dir}/parset_dec_test.cpp
  LIBS vexa)
brevonix_test(vexa_encoder_dec_vlc_test
  SOURCES ${_enc_dir}/enc_dec_vlc_test.cpp
  LIBS vexa)
brevonix_test(vexa_encoder_cavlc_ffmpeg_test
  SOURCES ${_enc_dir}/cavlc_ffmpeg_test.cpp
  LIBS vexa
  LABELS nosan)
brevonix_test(vexa_encoder_frame_test
  SOURCES ${_enc_dir}/frame_enc_test.cpp
  LIBS vexa)
brevonix_test(vexa_encoder_slice_test
  SOURCES ${_enc_dir}/slice_enc_test.cpp
  LIBS vexa)
brevonix_test(vexa_encoder_slice_ffmpeg_test
  SOURCES ${_enc_dir}/slice_ffmpeg_test.cpp
  LIBS vexa
  LABELS nosan)
brevonix_test(vexa_encoder_mb_write_test
  SOURCES ${_enc_dir}/mb_write_enc_test.cpp
  LIBS vexa)
brevonix_test(vexa_encoder_picture_control_test
  SOURCES ${_enc_dir}/picture_control_test.cpp
  LIBS vexa)
brevonix_test(vexa_encoder_slice_budget_test
  SOURCES ${_enc_dir}/slice_budget_test.cpp
  LIBS vexa)
