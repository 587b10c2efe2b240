# Run at test time (ctest includes it): lists the cases of one GoogleTest
# program and writes one ctest test per group of up to ZP_GT_GROUP
# consecutive test suites (in the program's order), "<program>.<Suite>" for
# a suite alone and "<program>.<Suite1>+<Suite2>+..." for a group, which
# runs every case of its suites in one process
# (--gtest_filter=<Suite1>.*:<Suite2>.*...). Starting a process per case cost more than
# most cases do: under the address sanitizer a start and the leak check at
# the exit take most of a second, against a few milliseconds for a case
# without a fixture, and most suites take less than a second of their own.
# The cases of a suite share one fixture class, which sets up and tears
# down its state around each case, and the suites of a program run in one
# process when it is started without a filter, so they do not need a
# process each; the leak check then covers the whole group at the exit.
# The groups follow the program's order alone (not measured times), so
# that a group keeps its name from run to run and ctest's cost figures
# stay with it; `ctest -R <Suite>` still selects a suite's group.
#
# Inputs: ZP_GT_EXE (the program), ZP_GT_NAME (its name, the prefix of the
# tests), ZP_GT_DIR (working directory), ZP_GT_TIMEOUT (seconds of a suite
# of one case), ZP_GT_GROUP (suites to a test, at least 1), ZP_GT_ALONE
# (a file of suites run alone, optional), ZP_GT_OUT (the file written).
# The list is made again when the program or the file of suites run alone
# is newer than the file.
if(EXISTS "${ZP_GT_OUT}" AND NOT "${ZP_GT_EXE}" IS_NEWER_THAN "${ZP_GT_OUT}"
    AND NOT (ZP_GT_ALONE AND EXISTS "${ZP_GT_ALONE}" AND "${ZP_GT_ALONE}" IS_NEWER_THAN "${ZP_GT_OUT}"))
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
# The group being filled: its suites, their filter and their time limit.
set(group "")
set(group_n 0)
set(group_filter "")
set(group_t 0)
if(NOT ZP_GT_GROUP GREATER 0)
  set(ZP_GT_GROUP 1)
endif()
# Writes the test of the group filled so far.
macro(zp_gt_group_flush)
  if(group_n GREATER 0)
    if(group_t GREATER 3600)
      set(group_t 3600)
    endif()
    string(APPEND script
      "add_test([==[${ZP_GT_NAME}.${group}]==] [==[${ZP_GT_EXE}]==] [==[--gtest_filter=${group_filter}]==])\n"
      "set_tests_properties([==[${ZP_GT_NAME}.${group}]==] PROPERTIES WORKING_DIRECTORY [==[${ZP_GT_DIR}]==]"
      " TIMEOUT ${group_t})\n")
  endif()
  set(group "")
  set(group_n 0)
  set(group_filter "")
  set(group_t 0)
endmacro()
# The suites that keep a process of their own (ZP_GT_ALONE, one name a
# line): they leave or need process-wide state that the program's other
# suites do not reset.
set(alone "")
if(ZP_GT_ALONE AND EXISTS "${ZP_GT_ALONE}")
  file(STRINGS "${ZP_GT_ALONE}" alone REGEX "^[A-Za-z_/0-9]+$")
endif()
# Adds the suite read so far to the group, when it has a case that runs.
macro(zp_gt_flush)
  if(NOT suite STREQUAL "" AND cases GREATER 0)
    # A suite's limit: that of one case, and two minutes for each further
    # case; a group's is the sum of its suites', at most an hour.
    math(EXPR t "${ZP_GT_TIMEOUT} + 120 * (${cases} - 1)")
    list(FIND alone "${suite}" alone_at)
    if(alone_at GREATER -1)
      # The group being filled stays open: only its order is the program's.
      string(APPEND script
        "add_test([==[${ZP_GT_NAME}.${suite}]==] [==[${ZP_GT_EXE}]==] [==[--gtest_filter=${suite}.*]==])\n"
        "set_tests_properties([==[${ZP_GT_NAME}.${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${ZP_GT_DIR}]==]"
        " TIMEOUT ${t})\n")
      set(suite "")
    endif()
  endif()
  if(NOT suite STREQUAL "" AND cases GREATER 0)
    if(group_n GREATER 0)
      string(APPEND group "+")
      string(APPEND group_filter ":")
    endif()
    string(APPEND group "${suite}")
    string(APPEND group_filter "${suite}.*")
    math(EXPR group_t "${group_t} + ${t}")
    math(EXPR group_n "${group_n} + 1")
    if(NOT group_n LESS ZP_GT_GROUP)
      zp_gt_group_flush()
    endif()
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
zp_gt_group_flush()
file(WRITE "${ZP_GT_OUT}" "${script}")
