# Quantisation matrix and offset files, and the quantiser tables built from
# the scaling lists written.
set(_qm ${CMAKE_CURRENT_LIST_DIR}/qmatrix)
brevonix_test(vexa_qmatrix_test
  SOURCES ${_qm}/qmatrix_file_test.cpp ${_qm}/q_matrix_test.cpp
  LIBS vexa)
brevonix_fuzzer(fuzz_qmatrix_file SOURCES ${_qm}/fuzz_qmatrix_file.cpp LIBS vexa CORPUS ${_qm}/corpus)
