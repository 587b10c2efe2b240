# Run at test time (ctest includes it): lists the cases of one GoogleTest
# program and writes one ctest test per test suite, "<program>.<Suite>",
# which runs every case of the suite in one process
# (--gtest_filter=<Suite>.*). Starting a process per case cost more than
# most cases do: under the address sanitizer a start and the leak check at
# the exit take most of a second, against a few milliseconds for a case
# without a fixture. The cases of a suite share one fixture class, which
# sets up and tears down its state around each case, so they do not need a
# process each; the leak check then covers the whole suite at the exit.
#
# Inputs: ZP_GT_EXE (the program), ZP_GT_NAME (its name, the prefix of the
# tests), ZP_GT_DIR (working directory), ZP_GT_TIMEOUT (seconds of a suite
# of one case), ZP_GT_OUT (the file written). The list is made again when
# the program is newer than the file.
if(EXISTS "${ZP_GT_OUT}" AND NOT "${ZP_GT_EXE}" IS_NEWER_THAN "${ZP_GT_OUT}")
  return()
endif()
if(NOT EXISTS "${ZP_GT_EXE}")
  file(WRITE "${ZP_GT_OUT}" "add_test([==[${ZP_GT_NAME}_NOT_BUILT]==] [==[${ZP_GT_NAME}_NOT_BUILT]==])\n")
  return()
endif()
# The leak check of the listing is of no use and costs a second.
set(ENV{ASAN_OPTIONS} "detect_leaks=0:verify_asan_link_order=0")
execute_process(COMMAND "${ZP_GT_EXE}" --gtest_list_tests
  WORKING_DIRECTORY "${ZP_GT_DIR}" OUTPUT_VARIABLE out RESULT_VARIABLE rc TIMEOUT 120)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${ZP_GT_EXE} --gtest_list_tests failed (${rc}):\n${out}")
endif()
string(REPLACE ";" "\\;" out "${out}")
string(REPLACE "\n" ";" lines "${out}")
set(script "")
set(suite "")
set(cases 0)
# Writes the test of the suite read so far, when it has a case that runs.
macro(zp_gt_flush)
  if(NOT suite STREQUAL "" AND cases GREATER 0)
    # A suite's limit: that of one case, and two minutes for each further
    # case, at most an hour.
    math(EXPR t "${ZP_GT_TIMEOUT} + 120 * (${cases} - 1)")
    if(t GREATER 3600)
      set(t 3600)
    endif()
    string(APPEND script
      "add_test([==[${ZP_GT_NAME}.${suite}]==] [==[${ZP_GT_EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${ZP_GT_NAME}.${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${ZP_GT_DIR}]==]"
      " TIMEOUT ${t})\n")
  endif()
endmacro()
foreach(line IN LISTS lines)
  string(REGEX REPLACE " *#.*$" "" line "${line}")
  if(line MATCHES "^([^ ].*)\\.$")
    zp_gt_flush()
    set(suite "${CMAKE_MATCH_1}")
    set(cases 0)
    # A disabled suite runs no case.
    if(suite MATCHES "^DISABLED_" OR suite MATCHES "/DISABLED_")
      set(suite "")
    endif()
  elseif(line MATCHES "^  ([^ ]+)$")
    if(NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
      math(EXPR cases "${cases} + 1")
    endif()
  endif()
endforeach()
zp_gt_flush()
file(WRITE "${ZP_GT_OUT}" "${script}")
