# Shared compile settings for every project target.
add_library(qb_options INTERFACE)
target_compile_options(qb_options INTERFACE -Wall -Wextra -Wpedantic)
# LLVM's linker where there is one: the build links over a hundred test programs with debug information.
include(CheckLinkerFlag)
check_linker_flag(CXX "-fuse-ld=lld" QB_HAVE_LLD)
if(QB_HAVE_LLD)
  target_link_options(qb_options INTERFACE -fuse-ld=lld)
endif()
# GCC 12 at -O3 reports impossible overlaps inside std::string's own copies (GCC bug 105329).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(qb_options INTERFACE -Wno-restrict)
endif()
if(QB_WERROR)
  target_compile_options(qb_options INTERFACE -Werror)
endif()
if(QB_SANITIZE)
  target_compile_options(qb_options INTERFACE -fsanitize=${QB_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  target_link_options(qb_options INTERFACE -fsanitize=${QB_SANITIZE})
endif()
# Fuzzing instruments every project library too: libFuzzer needs their coverage to steer, and the sanitizers
# must see the parsers' own reads, not only the harness's.
if(QB_FUZZ)
  target_compile_options(qb_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                                              -fno-sanitize-recover=all)
  target_link_options(qb_options INTERFACE -fsanitize=address,undefined)
endif()
# Every program of a sanitizer build carries the sanitizers' settings (suppressions for uninstrumented system
# libraries included), so tests, the programs they start and runs by hand behave alike.
if(QB_SANITIZE OR QB_FUZZ)
  target_sources(qb_options INTERFACE
    "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:${CMAKE_CURRENT_LIST_DIR}/SanitizerDefaults.cpp>")
endif()
# The project version is the one the client reports, the programs print and the package carries.
target_compile_definitions(qb_options INTERFACE
  QB_VERSION_MAJOR=${PROJECT_VERSION_MAJOR} QB_VERSION_MINOR=${PROJECT_VERSION_MINOR}
  QB_VERSION_PATCH=${PROJECT_VERSION_PATCH} QB_VERSION_TWEAK=${PROJECT_VERSION_TWEAK}
  QB_VERSION="${PROJECT_VERSION}")

# qb_library(NAME SOURCES ... DEPS ...): one static library per subsystem folder.
function(qb_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC qb_options ${ARG_DEPS})
endfunction()

# Test programs' own code is built for debugging, not speed: the libraries under test keep the build's
# optimisation, and GCC spends about half the time on GoogleTest's expansions at -Og than at -O2.
add_library(qb_test_options INTERFACE)
target_link_libraries(qb_test_options INTERFACE qb_options)
if(CMAKE_BUILD_TYPE MATCHES "^(RelWithDebInfo|Release|MinSizeRel)$")
  target_compile_options(qb_test_options INTERFACE -Og)
endif()

# qb_test_pch(NAME DEPS ... HEADERS ...): a program that only carries a precompiled header for test programs
# built with the same settings; one header parsed once instead of in every test file.
function(qb_test_pch name)
  cmake_parse_arguments(ARG "" "" "DEPS;HEADERS" ${ARGN})
  find_package(GTest REQUIRED)
  add_executable(${name} ${PROJECT_SOURCE_DIR}/cmake/PchMain.cpp)
  target_link_libraries(${name} PRIVATE qb_test_options ${ARG_DEPS} GTest::gtest GTest::gmock)
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
endfunction()

# Seconds each test may run, so that a hang fails within minutes; the sanitizers slow everything down.
set(QB_TEST_TIMEOUT 120)
if(QB_SANITIZE)
  set(QB_TEST_TIMEOUT 360)
endif()

# qb_test(NAME SOURCES ... DEPS ... [TIMEOUT SECONDS] [NO_PCH]): a GoogleTest executable registered with CTest,
# each of its tests limited to QB_TEST_TIMEOUT seconds unless TIMEOUT gives more. NO_PCH for programs built
# with other code-generation flags than the shared header (Qt's position-independent code).
function(qb_test name)
  cmake_parse_arguments(ARG "NO_PCH" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT ${QB_TEST_TIMEOUT})
  endif()
  find_package(GTest REQUIRED)
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE qb_test_options ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(TARGET qb_test_pch_core AND NOT ARG_NO_PCH)
    target_precompile_headers(${name} REUSE_FROM qb_test_pch_core)
  endif()
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()
