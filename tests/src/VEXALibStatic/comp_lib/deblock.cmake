# Loop-filter edge kernels: SIMD twins against the portable kernels.
brevonix_test(vexa_deblock_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/deblock_test.cpp
              ${CMAKE_CURRENT_LIST_DIR}/kernel_test_util.h LIBS vexa)
