# Seconds each fuzzer gets in the long run (`ctest -L soak -R _budget`, run
# with -j3: about four CPU-hours in all). The parsers a stranger reaches
# first get the most: datagrams, conference and media messages, RTP, the
# decoder and the sharing packets; then files, directory replies and the
# test tools. Fuzzers named in BREVONIX_FUZZ_LIGHT run with
# BREVONIX_FUZZ_LIGHT=1, which checks fewer properties per input so the
# slow ones reach depth.
set(BREVONIX_FUZZ_BUDGET
  fuzz_enet_receive 1500
  fuzz_demux 1500
  fuzz_media_demux 1200
  fuzz_h264rtp_depacketize 1200
  fuzz_vexa_decode 1500
  fuzz_share_receiver 1200
  fuzz_video_playframe 900
  fuzz_audiodec 900
  fuzz_peerlink 600
  fuzz_calls 600
  fuzz_decrypt_data 300
  fuzz_directory_reply 600
  fuzz_cabac_dec 300
  fuzz_h264rtp_roundtrip 300
  fuzz_vexa_encode 600
  fuzz_qmatrix_file 300
  fuzz_engine_text 300
  fuzz_confserver_frames 300
  fuzz_confserver_stream 300
  fuzz_audioloop_pcm 60)
set(BREVONIX_FUZZ_LIGHT fuzz_vexa_decode fuzz_vexa_encode)
set(BREVONIX_FUZZ_BUDGET_DEFAULT 120)
