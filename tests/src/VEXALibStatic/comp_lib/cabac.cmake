# CABAC engines and their shared tables, held to a bit-serial reference.
set(_cabac ${CMAKE_CURRENT_LIST_DIR}/cabac)
brevonix_test(vexa_cabac_test
  SOURCES ${_cabac}/cabac_engine_test.cpp ${_cabac}/cabac_tables_test.cpp
          ${_cabac}/cabac_reference.h
  LIBS vexa)
brevonix_fuzzer(fuzz_cabac_dec SOURCES ${_cabac}/fuzz_cabac_dec.cpp LIBS vexa)
