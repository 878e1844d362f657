# Project-wide compile settings and the helpers every folder uses to declare
# libraries, tests, fuzzers and benchmarks.

set(BREVONIX_ROOT ${CMAKE_SOURCE_DIR})

# Baseline x86-64 only: SIMD kernels carry per-function target attributes and
# run-time dispatch picks them.
set(BREVONIX_WARNINGS -Wall -Wextra)

if(BREVONIX_ASAN AND BREVONIX_TSAN)
  message(FATAL_ERROR "BREVONIX_ASAN and BREVONIX_TSAN exclude each other")
endif()
if(BREVONIX_ASAN)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  # Leaks inside third-party libraries, compiled into every test program.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${BREVONIX_ROOT}/tools/lsan.supp)
  file(READ ${BREVONIX_ROOT}/tools/lsan.supp BREVONIX_LSAN_SUPP)
  configure_file(${BREVONIX_ROOT}/cmake/lsan_suppressions.cpp.in ${CMAKE_BINARY_DIR}/lsan_suppressions.cpp @ONLY)
  add_library(brevonix_lsan_suppressions OBJECT ${CMAKE_BINARY_DIR}/lsan_suppressions.cpp)
endif()
if(BREVONIX_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
if(BREVONIX_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "BREVONIX_FUZZ needs clang (libFuzzer)")
endif()
if(BREVONIX_FUZZ)
  # Coverage for libFuzzer in every library; only fuzzers link its main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Every target of the project: C++17, warnings, the repository root as the one
# include root (files of the same folder may be included by bare name).
function(brevonix_defaults target)
  target_compile_options(${target} PRIVATE ${BREVONIX_WARNINGS})
  target_include_directories(${target} PUBLIC ${BREVONIX_ROOT})
  target_compile_features(${target} PUBLIC cxx_std_17)
endfunction()

# brevonix_library(NAME SOURCES ... LIBS ... [QT])
function(brevonix_library name)
  cmake_parse_arguments(A "QT" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  brevonix_defaults(${name})
  if(A_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
  target_link_libraries(${name} PUBLIC ${A_LIBS})
endfunction()

# Labels: every test is "quick" unless it says "long", "conformance" or "soak".
# "gui" needs a display, "threads" also runs under ThreadSanitizer,
# "nosan" is skipped in sanitizer builds (tests that run real third-party
# binaries or take far too long instrumented).
function(_brevonix_register_label_target target labels)
  foreach(l ${labels})
    set_property(GLOBAL APPEND PROPERTY BREVONIX_LABEL_${l} ${target})
  endforeach()
  set_property(GLOBAL APPEND PROPERTY BREVONIX_LABELS ${labels})
endfunction()

# brevonix_test(NAME SOURCES ... LIBS ... [LABELS ...] [QT] [TIMEOUT s] [LOCK name]
#                [ONE_PROCESS_TIMEOUT s] [SEPARATE_CASES reason])
# A GoogleTest (or QtTest with QT) executable; each GoogleTest case becomes
# its own CTest test, and NAME.all runs them all once more in one process, in
# file order, so that state one case leaves behind shows in the next (labels
# "long", and "oneprocess" for a quick executable, beside the executable's
# own but for "quick" and "threads"; ONE_PROCESS_TIMEOUT, default
# TIMEOUT per case up to 20 minutes; left out for a single case, whose own
# run is that run). SEPARATE_CASES leaves it out for executables whose cases
# cannot share a process; the reason is required. Tests sharing a
# LOCK name never run at the same time (e.g. those that play and record on
# the one PulseAudio server).
function(brevonix_test name)
  cmake_parse_arguments(A "QT" "TIMEOUT;LOCK;ONE_PROCESS_TIMEOUT;SEPARATE_CASES" "SOURCES;LIBS;LABELS" ${ARGN})
  set(labels ${A_LABELS})
  if(NOT labels MATCHES "long|conformance|soak")
    list(APPEND labels quick)
  endif()
  if(NOT A_TIMEOUT)
    set(A_TIMEOUT 120)
  endif()
  add_executable(${name} ${A_SOURCES})
  brevonix_defaults(${name})
  target_compile_definitions(${name} PRIVATE BREVONIX_SOURCE_DIR="${BREVONIX_ROOT}"
                                             BREVONIX_BINARY_DIR="${CMAKE_BINARY_DIR}")
  if(BREVONIX_ASAN)
    target_link_libraries(${name} PRIVATE brevonix_lsan_suppressions)
  endif()
  if(A_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    target_link_libraries(${name} PRIVATE ${A_LIBS} Qt5::Test)
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES LABELS "${labels}" TIMEOUT ${A_TIMEOUT}
                         ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    if(A_LOCK)
      set_tests_properties(${name} PROPERTIES RESOURCE_LOCK ${A_LOCK})
    endif()
  else()
    target_link_libraries(${name} PRIVATE ${A_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
    include(GoogleTest)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                         TEST_LIST ${name}_TESTS PROPERTIES TIMEOUT ${A_TIMEOUT})
    # A list of labels does not survive the discovery script's PROPERTIES
    # (the second label would be read as a property name), so the labels are
    # set by a small script that ctest runs after the discovered tests.
    set(_labels_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${_labels_file}
         "foreach(_t IN LISTS ${name}_TESTS)\n  set_tests_properties(\"\${_t}\" PROPERTIES LABELS \"${labels}\")\nendforeach()\n")
    if(A_LOCK)
      file(APPEND ${_labels_file}
           "foreach(_t IN LISTS ${name}_TESTS)\n  set_tests_properties(\"\${_t}\" PROPERTIES RESOURCE_LOCK ${A_LOCK})\nendforeach()\n")
    endif()
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_labels_file})
    if("SEPARATE_CASES" IN_LIST A_KEYWORDS_MISSING_VALUES)
      message(FATAL_ERROR "${name}: SEPARATE_CASES needs the reason its cases cannot share a process")
    endif()
    if(NOT DEFINED A_SEPARATE_CASES)
      # Not "quick" or "threads": these runs repeat every case once more.
      # CI's normal build runs the quick executables' ones ("oneprocess");
      # those of executables outside "quick" stay under "long" only.
      set(_one_labels ${labels})
      list(REMOVE_ITEM _one_labels quick threads)
      list(APPEND _one_labels long)
      if("quick" IN_LIST labels)
        list(APPEND _one_labels oneprocess)
      endif()
      list(REMOVE_DUPLICATES _one_labels)
      set(_one_props "LABELS \"${_one_labels}\"")
      if(A_LOCK)
        string(APPEND _one_props " RESOURCE_LOCK ${A_LOCK}")
      endif()
      # Declared when ctest reads the tests, after the discovered cases: it
      # runs after them, never beside one of them (a case may hold a fixed
      # file or port that its second run would meet). With one case only,
      # that case's own run already is the one-process run.
      set(_one_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_all.cmake)
      file(GENERATE OUTPUT ${_one_file} CONTENT
           "if(EXISTS [==[$<TARGET_FILE:${name}>]==])
  add_test([=[${name}.all]=] [==[$<TARGET_FILE:${name}>]==] --gtest_filter=*)
  set_tests_properties([=[${name}.all]=] PROPERTIES ${_one_props}
                       WORKING_DIRECTORY [==[${CMAKE_CURRENT_BINARY_DIR}]==] DEPENDS \"\${${name}_TESTS}\")
  list(LENGTH ${name}_TESTS _n)
  if(_n LESS 2)
    set_tests_properties([=[${name}.all]=] PROPERTIES DISABLED TRUE)
  endif()
  set(_timeout ${A_ONE_PROCESS_TIMEOUT})
  if(NOT _timeout)
    math(EXPR _timeout \"${A_TIMEOUT} * \${_n}\")
    if(_timeout GREATER 1200)
      set(_timeout 1200)
    endif()
  endif()
  set_tests_properties([=[${name}.all]=] PROPERTIES TIMEOUT \${_timeout})
endif()
")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_one_file})
    endif()
  endif()
  _brevonix_register_label_target(${name} "${labels}")
endfunction()

# brevonix_fuzzer(NAME SOURCES ... LIBS ... [CORPUS dir])
# Built only with BREVONIX_FUZZ; runs BREVONIX_FUZZ_SECONDS as a CTest test
# labelled "fuzz" over its seed corpus, and its share of the long budget
# (cmake/FuzzBudget.cmake) as NAME_budget, labelled "soak".
include(${CMAKE_CURRENT_LIST_DIR}/FuzzBudget.cmake)
function(brevonix_fuzzer name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT BREVONIX_FUZZ)
    return()
  endif()
  add_executable(${name} ${A_SOURCES})
  brevonix_defaults(${name})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  set(work ${CMAKE_BINARY_DIR}/fuzz-corpus/${name})
  set(args -max_total_time=${BREVONIX_FUZZ_SECONDS} -rss_limit_mb=2048 -timeout=10 ${work})
  if(A_CORPUS)
    list(APPEND args ${A_CORPUS})
  endif()
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
           sh -c "mkdir -p '${work}' && exec \"$0\" \"$@\"" $<TARGET_FILE:${name}> ${args})
  set_tests_properties(${name} PROPERTIES LABELS "fuzz" TIMEOUT 600)
  _brevonix_register_label_target(${name} "fuzz")

  # The long run: the fuzzer's share of the budget, at the lowest priority,
  # what it stops on kept under fuzz-findings/.
  set(budget ${BREVONIX_FUZZ_BUDGET_DEFAULT})
  list(FIND BREVONIX_FUZZ_BUDGET ${name} at)
  if(at GREATER -1)
    math(EXPR at "${at} + 1")
    list(GET BREVONIX_FUZZ_BUDGET ${at} budget)
  endif()
  set(light 0)
  if(name IN_LIST BREVONIX_FUZZ_LIGHT)
    set(light 1)
  endif()
  set(findings ${CMAKE_BINARY_DIR}/fuzz-findings)
  set(budget_args -max_total_time=${budget} -rss_limit_mb=2048 -timeout=10 -print_final_stats=1
                  -artifact_prefix=${findings}/${name}- ${work})
  if(A_CORPUS)
    list(APPEND budget_args ${A_CORPUS})
  endif()
  math(EXPR budget_timeout "${budget} + 600")
  add_test(NAME ${name}_budget COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1 BREVONIX_FUZZ_LIGHT=${light}
           sh -c "mkdir -p '${work}' '${findings}' && exec nice -n 19 \"$0\" \"$@\"" $<TARGET_FILE:${name}> ${budget_args})
  set_tests_properties(${name}_budget PROPERTIES LABELS "soak" TIMEOUT ${budget_timeout})
endfunction()

# brevonix_benchmark(NAME SOURCES ... LIBS ...): Google Benchmark executable in bench/.
function(brevonix_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT BREVONIX_BENCH OR BREVONIX_ASAN OR BREVONIX_TSAN)
    return()
  endif()
  find_package(benchmark REQUIRED)
  add_executable(${name} ${A_SOURCES})
  brevonix_defaults(${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS} benchmark::benchmark)
endfunction()

# One build target per label ("label_quick", "label_threads", ...) so a
# sanitizer build can compile just what it runs.
function(brevonix_finish_label_targets)
  get_property(labels GLOBAL PROPERTY BREVONIX_LABELS)
  if(labels)
    list(REMOVE_DUPLICATES labels)
  endif()
  foreach(l ${labels})
    get_property(targets GLOBAL PROPERTY BREVONIX_LABEL_${l})
    list(REMOVE_DUPLICATES targets)
    add_custom_target(label_${l})
    add_dependencies(label_${l} ${targets})
  endforeach()
endfunction()

# Adds every immediate subfolder that has a CMakeLists.txt, in name order, so
# that parallel work on separate folders never edits a shared list.
macro(brevonix_add_subdirs)
  file(GLOB _brx_children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  list(SORT _brx_children)
  foreach(_brx_child ${_brx_children})
    get_filename_component(_brx_dir ${_brx_child} DIRECTORY)
    add_subdirectory(${_brx_dir})
  endforeach()
endmacro()
