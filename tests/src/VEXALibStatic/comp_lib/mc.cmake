# Motion-compensation kernels: interpolation against a straightforward
# implementation of the H.264 equations, SIMD twins against the portable
# kernels, and the encoder's half-sample planes with the quarter-sample fetch.
brevonix_test(vexa_mc_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/mc_test.cpp
              ${CMAKE_CURRENT_LIST_DIR}/kernel_test_util.h LIBS vexa)

# The encoder's intra kernels: portable against the H.264 equations, SIMD
# against portable.
brevonix_test(vexa_intrapred_kernels_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/intrapred_kernels_test.cpp
              ${CMAKE_CURRENT_LIST_DIR}/kernel_test_util.h LIBS vexa)
