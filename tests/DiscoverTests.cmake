# SPDX-License-Identifier: MIT
# Registers the cases of a GoogleTest program with CTest under GoogleTest's own names, so that a
# CTest name is the name --gtest_filter takes ("HashCacheTest/CCacheInt64Hash.IterationProtocol",
# "Modes/StringModes.StringHash/Mode0"). CMake's gtest_discover_tests reads a typed suite only
# as numbered ("Suite/0"): given a suite whose name generator names it, it puts the whole listing
# line, type included, into every name of the suite. Here a numbered typed suite keeps the name
# CMake gives it ("Suite.Case<Type>"), and a value's bytes never enter a name.
#
#   cachelib_discover_tests(target WORKING_DIRECTORY dir DISCOVERY_TIMEOUT seconds)
# asks the program for its cases after each build (through the cross-compiling emulator, if
# any) and adds one test per case. Without an emulator in a cross build the program can only be
# asked where it runs: there gtest_discover_tests does the work, with CMake's names.
# Run as a script (cmake -P), the file writes the CTest file of one program.

if(CMAKE_SCRIPT_MODE_FILE)
  execute_process(COMMAND ${EMULATOR} ${EXECUTABLE} --gtest_list_tests
                  WORKING_DIRECTORY ${WORKING_DIRECTORY} TIMEOUT ${TIMEOUT}
                  OUTPUT_VARIABLE listing RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${EXECUTABLE} --gtest_list_tests failed (${result}):\n${listing}")
  endif()
  set(command "")
  foreach(word IN LISTS EMULATOR ITEMS ${EXECUTABLE})
    string(APPEND command " [==[${word}]==]")
  endforeach()
  set(script "")
  string(REPLACE "\r" "" listing "${listing}")
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( +# TypeParam = (.*))?$")
      # A suite: "Suite/N" typed by number shows its type after each case, as CMake does.
      set(suite "${CMAKE_MATCH_1}")
      set(type "${CMAKE_MATCH_3}")
      set(shown_suite "${suite}")
      set(shown_type "")
      if(type AND suite MATCHES "^(.*)/[0-9]+$")
        set(shown_suite "${CMAKE_MATCH_1}")
        set(shown_type "<${type}>")
      endif()
    elseif(line MATCHES "^  ([^ ]+)")
      set(case "${CMAKE_MATCH_1}")
      set(name "${shown_suite}.${case}${shown_type}")
      string(APPEND script
             "add_test([==[${name}]==]${command} [==[--gtest_filter=${suite}.${case}]==]"
             " --gtest_also_run_disabled_tests)\n"
             "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY"
             " [==[${WORKING_DIRECTORY}]==] SKIP_REGULAR_EXPRESSION [==[\\[  SKIPPED \\]]==])\n")
    endif()
  endforeach()
  file(WRITE ${CTEST_FILE} "${script}")
  return()
endif()

set(CACHELIB_DISCOVER_TESTS_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(cachelib_discover_tests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "WORKING_DIRECTORY;DISCOVERY_TIMEOUT" "")
  if(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE STREQUAL "PRE_TEST")
    gtest_discover_tests(${target} WORKING_DIRECTORY ${arg_WORKING_DIRECTORY}
      DISCOVERY_TIMEOUT ${arg_DISCOVERY_TIMEOUT} NO_PRETTY_VALUES)
    return()
  endif()
  get_property(emulator TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR)
  set(tests_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_tests.cmake)
  add_custom_command(TARGET ${target} POST_BUILD BYPRODUCTS ${tests_file}
    COMMAND ${CMAKE_COMMAND} "-DEMULATOR=${emulator}" -DEXECUTABLE=$<TARGET_FILE:${target}>
            -DWORKING_DIRECTORY=${arg_WORKING_DIRECTORY} -DTIMEOUT=${arg_DISCOVERY_TIMEOUT}
            -DCTEST_FILE=${tests_file} -P ${CACHELIB_DISCOVER_TESTS_SCRIPT}
    VERBATIM)
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS [==[${tests_file}]==])\n  include([==[${tests_file}]==])\n"
    "else()\n  add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
