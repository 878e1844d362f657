# The decoder's reconstruction: residuals added in place over the prediction
# equal the add from a separate prediction, with every kernel set.
brevonix_test(vexa_recon_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/recon_test.cpp
              ${CMAKE_CURRENT_LIST_DIR}/kernel_test_util.h LIBS vexa)
