# The encoder under arbitrary parameters and content: the fuzz target and the
# replay of its kept inputs.
set(_encfuzz ${CMAKE_CURRENT_LIST_DIR}/encoder_fuzz)
brevonix_test(vexa_encoder_inputs_test
  SOURCES ${_encfuzz}/encoder_inputs_test.cpp
  LIBS vexa)
brevonix_fuzzer(fuzz_vexa_encode
  SOURCES ${_encfuzz}/fuzz_encode.cpp
  LIBS vexa GTest::gtest
  CORPUS ${_encfuzz}/corpus)
