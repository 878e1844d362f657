# Tests of the CPU query, the kernel dispatch and the block kernels. Each
# runs twice: with the processor's own mask, and forced to the portable
# kernels (BREVONIX_CPU_MASK=0).
set(_kernel_tests cpu_test pixel_test transform_test quant_test)
foreach(t ${_kernel_tests})
  if(EXISTS ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp)
    brevonix_test(vexa_${t} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${t}.cpp
                  ${CMAKE_CURRENT_LIST_DIR}/kernel_test_util.h LIBS vexa)
    add_test(NAME vexa_${t}_portable COMMAND vexa_${t})
    set_tests_properties(vexa_${t}_portable PROPERTIES LABELS "quick" TIMEOUT 120
                         ENVIRONMENT "BREVONIX_CPU_MASK=0")
  endif()
endforeach()

brevonix_test(vexa_kernels_threads_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/kernels_threads_test.cpp
              LIBS vexa Threads::Threads LABELS threads)
