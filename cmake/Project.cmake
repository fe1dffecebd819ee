# Shared build settings and helpers for every library, test and benchmark.

set(WT_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers)
# Clang checks the lock contracts written in the code (platform/foundation/ThreadSafety.h);
# the beta part of the analysis checks the lock order they declare.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  list(APPEND WT_WARNINGS -Wthread-safety -Wthread-safety-beta)
endif()
# The lock analysis and the warnings come from the compiler's front end: a
# tree built only for them stops there, and its libraries and programs are
# empty stamps (about half the time of a full build, and no links). Each
# source's check leaves an empty object as its stamp once it passed, so that
# a tree that did not change checks nothing again.
if(WT_CHECK_ONLY)
  foreach(lang C CXX)
    set(CMAKE_${lang}_COMPILE_OBJECT
        "<CMAKE_${lang}_COMPILER> <DEFINES> <INCLUDES> <FLAGS> -fsyntax-only <SOURCE> && <CMAKE_COMMAND> -E touch <OBJECT>")
    set(CMAKE_${lang}_CREATE_SHARED_LIBRARY "<CMAKE_COMMAND> -E touch <TARGET>")
    set(CMAKE_${lang}_CREATE_SHARED_MODULE "<CMAKE_COMMAND> -E touch <TARGET>")
    set(CMAKE_${lang}_LINK_EXECUTABLE "<CMAKE_COMMAND> -E touch <TARGET>")
    set(CMAKE_${lang}_ARCHIVE_CREATE "<CMAKE_COMMAND> -E touch <TARGET>")
    set(CMAKE_${lang}_ARCHIVE_APPEND "<CMAKE_COMMAND> -E touch <TARGET>")
    set(CMAKE_${lang}_ARCHIVE_FINISH "")
  endforeach()
endif()
# GCC 12 reports, in optimised builds only, impossible overlaps inside
# std::string (its bug 105329), truncation of snprintf calls sized by a first
# snprintf, uninitialised reads inside std::variant copies, and out-of-bounds
# or oversized memcpy/memcmp inside inlined std::string copies and
# std::vector<unsigned char> comparisons (bounds past the largest object
# size, offsets one past an 8- or 32-byte object): noise there.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  foreach(flag -Wno-restrict -Wno-format-truncation -Wno-maybe-uninitialized
               -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
    list(APPEND WT_WARNINGS "$<$<NOT:$<CONFIG:Debug>>:${flag}>")
  endforeach()
endif()

# What every library passes on to the programs that use it: C++20, and the
# flags of the build's mode (sanitizers, counters), with which a program has
# to be compiled and linked to use libraries built in that mode. Installed
# with the libraries as WalkieTalkie::build_mode.
add_library(wt_build_mode INTERFACE)
set_target_properties(wt_build_mode PROPERTIES EXPORT_NAME build_mode)
target_compile_features(wt_build_mode INTERFACE cxx_std_20)
# The checks of thread promises (platform/runloop/SequenceAffinity.h) are
# compiled in where the mode keeps assertions (no NDEBUG in its flags). They
# add a member to the objects they check, so the choice is the libraries', not
# the program's: it goes with them as WT_SEQUENCE_CHECKS, and a program built
# in another mode (a Debug program on the installed optimised tree) sees the
# objects as they were built.
string(TOUPPER "${CMAKE_BUILD_TYPE}" WT_MODE)
if(" ${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${WT_MODE}} " MATCHES " -DNDEBUG[= ]")
  set(WT_SEQUENCE_CHECKS 0)
else()
  set(WT_SEQUENCE_CHECKS 1)
endif()
target_compile_definitions(wt_build_mode INTERFACE WT_SEQUENCE_CHECKS=${WT_SEQUENCE_CHECKS})
if(WT_SANITIZE)
  # Line tables are all a sanitizer report needs; full debug info only slows the build.
  target_compile_options(wt_build_mode INTERFACE -g1)
  # Float-to-integer conversions out of range are undefined too, though not part of "undefined".
  target_compile_options(wt_build_mode INTERFACE -fsanitize=address,undefined,float-cast-overflow
                         -fno-sanitize-recover=undefined,float-cast-overflow -fno-omit-frame-pointer)
  target_link_options(wt_build_mode INTERFACE -fsanitize=address,undefined,float-cast-overflow)
endif()
if(WT_COVERAGE)
  # Counts lines and branches for `make coverage`; no debug info, which the report does not use.
  # The counters are updated atomically: most libraries run on several threads, and racing
  # increments would lose counts and can leave a branch's counts beside its line's inconsistent.
  target_compile_options(wt_build_mode INTERFACE --coverage -fprofile-update=atomic -O0 -g0)
  target_link_options(wt_build_mode INTERFACE --coverage -fprofile-update=atomic)
endif()
if(WT_TSAN)
  target_compile_options(wt_build_mode INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(wt_build_mode INTERFACE -fsanitize=thread)
endif()

# The project's own code is built with its warnings as errors besides; a
# program of someone else's that uses the libraries is not.
add_library(wt_options INTERFACE)
target_compile_options(wt_options INTERFACE ${WT_WARNINGS})
target_link_libraries(wt_options INTERFACE wt_build_mode)

# A unity build (WT_UNITY_BUILD; the Makefile's UNITY, on by default for its trees but
# build/debug and build/coverage) compiles a target's sources a batch at a time, parsing the
# headers they share once per batch: a clean build then takes a fraction of
# the time. Every target made after this point is built so: libraries,
# suites, tools. Files of one target therefore keep their internal names
# apart. A file must still compile on its own includes, which the trees
# without it (build/debug, build/coverage, a tree configured by hand) check.
if(WT_UNITY_BUILD)
  set(CMAKE_UNITY_BUILD ON)
  set(CMAKE_UNITY_BUILD_BATCH_SIZE 16)
  # A suite's fixtures sit in an anonymous namespace and gtest derives each
  # TEST_F from them outside it. GCC flags that for a class not defined in the
  # file being compiled, as if it were a header's, which a batch makes of every
  # file but its first; each file is still compiled once, so there is nothing
  # to flag. Trees built file by file keep the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(WT_UNITY_TEST_OPTIONS -Wno-subobject-linkage)
  endif()
endif()

include(${CMAKE_CURRENT_LIST_DIR}/Dependencies.cmake)
include(GNUInstallDirs)

# Sanitizer builds link the project's libraries as shared objects: each test
# executable then carries only its own code, not a copy of every library it
# uses, which keeps an instrumented tree a few gigabytes and its links short.
# Every other build links them statically.
if(WT_SANITIZE)
  set(WT_LIBRARY_KIND SHARED)
else()
  set(WT_LIBRARY_KIND STATIC)
endif()

# wt_install(NAME)
# Puts a library into the installed package (see cmake/Package.cmake); an
# installed shared library finds the others beside it.
function(wt_install name)
  set_target_properties(${name} PROPERTIES INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${name} EXPORT WalkieTalkieTargets)
endfunction()

# wt_library(NAME SOURCES... [DEPS libs...] [PRIVATE_DEPS libs...])
# A library whose public headers sit beside its sources; includes are
# written relative to the repository root ("platform/foundation/Value.h"),
# in the installed package relative to its include directory.
function(wt_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} ${WT_LIBRARY_KIND} ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}>
                                            $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  target_compile_options(${name} PRIVATE ${WT_WARNINGS})
  target_link_libraries(${name} PUBLIC wt_build_mode ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  wt_install(${name})
endfunction()

# wt_test(NAME SOURCES... DEPS libs... [LABELS ...] [SHARDS n] [TEST_BOUND seconds])
# One gtest executable per library, registered with CTest as a single test
# so that ctest -j runs suites in parallel without per-case start-up cost.
# A long suite is registered as n shards (NAME_shard0 ...), each running its
# share of the cases in a process of its own: on a loaded machine no single
# process then holds the run's tail or nears the per-test time limit.
# Each test of the suite runs under a watchdog (tests/support/Watchdog.h)
# that fails a test running past its bound, naming it; TEST_BOUND sets the
# bound for every test of the suite.
function(wt_test name)
  cmake_parse_arguments(ARG "" "SHARDS;TEST_BOUND" "SOURCES;DEPS;LABELS" ${ARGN})
  if(NOT WT_TESTS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE wt_options ${ARG_DEPS} wt_test_watchdog GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${WT_UNITY_TEST_OPTIONS})
  # gtest and gmock are parsed once for every suite (see tests/CMakeLists.txt).
  target_precompile_headers(${name} REUSE_FROM wt_test_pch)
  set(shards 1)
  if(ARG_SHARDS GREATER 1)
    set(shards ${ARG_SHARDS})
  endif()
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    set(test ${name})
    set(environment "WT_SOURCE_DIR=${PROJECT_SOURCE_DIR};WT_BINARY_DIR=${PROJECT_BINARY_DIR}")
    if(ARG_TEST_BOUND)
      list(APPEND environment WT_TEST_BOUND_SECONDS=${ARG_TEST_BOUND})
    endif()
    if(shards GREATER 1)
      set(test ${name}_shard${index})
      list(APPEND environment GTEST_TOTAL_SHARDS=${shards} GTEST_SHARD_INDEX=${index})
    endif()
    add_test(NAME ${test} COMMAND ${name} --gtest_brief=1)
    set_tests_properties(${test} PROPERTIES ENVIRONMENT "${environment}"
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} LABELS "${ARG_LABELS}")
  endforeach()
endfunction()

if(WT_FUZZ)
  add_custom_target(fuzzers)
endif()

# wt_fuzzer(NAME SOURCES... DEPS libs...)
# A libFuzzer target; only built with clang and WT_FUZZ (see `make fuzz`).
function(wt_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT WT_FUZZ OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  add_dependencies(fuzzers ${name})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  target_link_libraries(${name} PRIVATE wt_options ${ARG_DEPS})
endfunction()

# wt_bench(NAME SOURCES... DEPS libs...)
function(wt_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE wt_options ${ARG_DEPS} benchmark::benchmark)
endfunction()

# Adds every immediate subdirectory of the calling directory that has a CMakeLists.txt.
function(wt_add_subdirectories)
  file(GLOB children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# wt_link_bundle()
# Puts the application's bundle (resources/bundle) beside the executables of
# the current directory, where the main bundle is looked for.
function(wt_link_bundle)
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/resources/bundle ${CMAKE_CURRENT_BINARY_DIR}/resources SYMBOLIC)
endfunction()
