# CABAC slice data and decoder robustness: the element readers over values
# real encoders rarely send, fuzzing seeds and reproducers keeping the
# properties the fuzz target checks, damaged CABAC slices refused cleanly.
set(_dec ${CMAKE_CURRENT_LIST_DIR}/decoder)
brevonix_test(vexa_decoder_inputs_test
  SOURCES ${_dec}/decoder_inputs_test.cpp ${_dec}/cabac_elements_test.cpp
  LIBS vexa)
