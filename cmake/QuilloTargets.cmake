include(GoogleTest)

# quillo_add_test(NAME <name> SOURCES <files...> LIBS <targets...> [LABEL <label>]
#                 [TIMEOUT <seconds>])
# LABEL is one word; a label containing "threading" puts the program in the TSan run.
# TIMEOUT (default 120 s) is per test case.
# One GoogleTest program; every test case runs in its own process under CTest, so the
# engine's process-wide singletons never leak state from one case into the next.
#
# Test programs are compiled with -O1 and line tables only: they check behaviour, not speed,
# and at -O2 with full debug information the compiler spent about twice as long on them (most
# of a CI run on two cores). The engine they link keeps the build's own flags.
set(QUILLO_TEST_OPTIMIZATION -O1 -g1)

function(quillo_add_test)
  cmake_parse_arguments(T "" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  quillo_warnings(${T_NAME})
  target_compile_options(${T_NAME} PRIVATE ${QUILLO_TEST_OPTIMIZATION})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # The TSan run builds only the programs it runs (the target threading_tests).
  if(T_LABEL MATCHES "threading")
    set_property(GLOBAL APPEND PROPERTY QUILLO_THREADING_TESTS ${T_NAME})
  endif()
  gtest_discover_tests(${T_NAME}
    PROPERTIES LABELS "${T_LABEL}" TIMEOUT ${T_TIMEOUT}
    DISCOVERY_TIMEOUT 60)
endfunction()

# quillo_add_fuzzer(NAME <name> SOURCES <files...> LIBS <targets...>)
# A libFuzzer target; built only with QUILLO_BUILD_FUZZERS (clang). CTest runs each one
# briefly over its seed corpus so a crash fails CI.
function(quillo_add_fuzzer)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS;CORPUS" ${ARGN})
  if(NOT QUILLO_BUILD_FUZZERS)
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  quillo_warnings(${F_NAME})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  set_target_properties(${F_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  # libFuzzer adds what it finds to a corpus folder: run on a copy in the build tree so the
  # sources never change under a test run.
  set(corpus_args "")
  foreach(item ${F_CORPUS})
    if(IS_DIRECTORY ${item} AND NOT item MATCHES "^${CMAKE_BINARY_DIR}")
      get_filename_component(leaf ${item} NAME)
      set(copy ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}.corpus/${leaf})
      file(COPY ${item}/ DESTINATION ${copy})
      list(APPEND corpus_args ${copy})
    else()
      list(APPEND corpus_args ${item})
    endif()
  endforeach()
  # A fixed seed: the same inputs on every run, so a test run fails only for a change of the
  # code. New ground is for tools/fuzz-smoke.sh, which draws its seeds.
  add_test(NAME fuzz.${F_NAME}
    COMMAND ${F_NAME} -seed=1 -max_total_time=20 -rss_limit_mb=2048 ${corpus_args})
  set_tests_properties(fuzz.${F_NAME} PROPERTIES LABELS "fuzz" TIMEOUT 120)
endfunction()

# quillo_add_benchmark(NAME <name> SOURCES <files...> LIBS <targets...>)
function(quillo_add_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT QUILLO_BUILD_BENCHMARKS)
    return()
  endif()
  add_executable(${B_NAME} ${B_SOURCES})
  quillo_warnings(${B_NAME})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark)
  set_target_properties(${B_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# Adds <dir>/CMakeLists.txt of every listed sub-folder that has one, so each layer or
# deliverable can grow on its own without touching a shared list.
function(quillo_add_subdirectories)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# quillo_add_threading_target(): the target threading_tests, which builds every test program
# labelled "threading" (and what they depend on). Called once, after all tests are declared.
function(quillo_add_threading_target)
  get_property(programs GLOBAL PROPERTY QUILLO_THREADING_TESTS)
  add_custom_target(threading_tests)
  if(programs)
    add_dependencies(threading_tests ${programs})
  endif()
endfunction()
