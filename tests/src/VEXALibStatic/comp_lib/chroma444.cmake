# 4:4:4 chroma: hand-worked DC transform, quantiser and nC cases.
brevonix_test(vexa_chroma444_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/chroma444_enc_test.cpp
  LIBS vexa)
