# Decoder and the shared coding tools: records, arena, bit reader, tables,
# parameter sets, slices and intra reconstruction.
set(_dec ${CMAKE_CURRENT_LIST_DIR}/decoder)
brevonix_test(vexa_decoder_foundation_test
  SOURCES ${_dec}/memory_test.cpp ${_dec}/vlc_test.cpp ${_dec}/tables_test.cpp
          ${_dec}/parset_test.cpp
  LIBS vexa)
brevonix_test(vexa_decoder_test
  SOURCES ${_dec}/decoder_test.cpp ${_dec}/recon_test.cpp ${_dec}/refs_test.cpp
  LIBS vexa)
brevonix_fuzzer(fuzz_vexa_decode
  SOURCES ${_dec}/fuzz_decode.cpp
  LIBS vexa
  CORPUS ${_dec}/corpus)
