# Build switches. One place decides warnings and sanitizers for every target.
set(QUILLO_SANITIZE "" CACHE STRING "Sanitizers: '', 'address' (ASan+UBSan) or 'thread' (TSan)")
option(QUILLO_BUILD_BENCHMARKS "Build the benchmark programs under bench/" ON)
option(QUILLO_BUILD_FUZZERS "Build libFuzzer targets (needs clang)" OFF)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "" FORCE)
endif()

if(QUILLO_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
elseif(QUILLO_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT QUILLO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "QUILLO_SANITIZE must be '', 'address' or 'thread'")
endif()

if(QUILLO_BUILD_FUZZERS AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "QUILLO_BUILD_FUZZERS needs clang")
endif()

# Applied to every target of the project (not to third-party code).
function(quillo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-unused-parameter)
endfunction()
