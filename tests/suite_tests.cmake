# Run after the test executable is linked: lists its test suites and writes
# one ctest test per suite, which runs that suite's tests in one process.
# Called as: cmake -D EXECUTABLE=… -D FILTER=… -D TIMEOUT=… -D WORKING_DIR=…
#                  -D LAUNCHER=… -D OUTPUT=… -P suite_tests.cmake
# LAUNCHER is the command line each test starts with, words split by spaces.
execute_process(
  COMMAND "${EXECUTABLE}" --gtest_list_tests "--gtest_filter=${FILTER}"
  OUTPUT_VARIABLE listing
  RESULT_VARIABLE status
  TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${EXECUTABLE} could not list its tests (${status}):\n${listing}")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
separate_arguments(launcher_words UNIX_COMMAND "${LAUNCHER}")
set(launcher "")
foreach(word IN LISTS launcher_words)
  string(APPEND launcher "[==[${word}]==] ")
endforeach()
set(script "")
foreach(line IN LISTS lines)
  # Suite lines start at the margin ("Suite." or "Prefix/Suite.  # TypeParam…");
  # test lines are indented.
  if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
    set(suite "${CMAKE_MATCH_1}")
    string(APPEND script
      "add_test([==[${suite}]==] ${launcher}[==[${EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
      "set_tests_properties([==[${suite}]==] PROPERTIES TIMEOUT ${TIMEOUT} WORKING_DIRECTORY [==[${WORKING_DIR}]==])\n")
  endif()
endforeach()
file(WRITE "${OUTPUT}" "${script}")
