# Decoder robustness: fuzzing seeds and reproducers keep the properties the
# fuzz target checks, damaged CABAC slices are refused cleanly.
set(_dec ${CMAKE_CURRENT_LIST_DIR}/decoder)
brevonix_test(vexa_decoder_inputs_test
  SOURCES ${_dec}/decoder_inputs_test.cpp
  LIBS vexa)
