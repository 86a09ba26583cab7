# Run after a Qt Test program is built: asks it for its test functions
# (-functions) and writes a CTest file that registers each function as a
# test of its own, "PROGRAM.function", as gtest_discover_tests does for the
# GoogleTest programs. A run then shows which function works and how long
# each takes, and no single test holds the suite for the whole program.
# Functions of one program share the files beside it (the settings file), so
# they take one lock and never run at the same time.
#
# Variables: PROGRAM (the executable), NAME, OUT (the file to write),
# FUNCTION_MS (Qt Test's watchdog per function), SECONDS (CTest's limit).
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${PROGRAM} -functions
  OUTPUT_VARIABLE listed
  ERROR_QUIET
  RESULT_VARIABLE status
  TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${NAME} -functions failed (${status})")
endif()
string(REPLACE "\n" ";" lines "${listed}")
set(content "")
set(count 0)
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_]*)\\(\\)$")
    set(test "${NAME}.${CMAKE_MATCH_1}")
    string(APPEND content
      "add_test([==[${test}]==] [==[${PROGRAM}]==] [==[${CMAKE_MATCH_1}]==])\n"
      "set_tests_properties([==[${test}]==] PROPERTIES"
      " ENVIRONMENT [==[QT_QPA_PLATFORM=offscreen;QTEST_FUNCTION_TIMEOUT=${FUNCTION_MS}]==]"
      " TIMEOUT ${SECONDS} LABELS ${NAME} RESOURCE_LOCK ${NAME})\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${NAME} -functions listed no test function")
endif()
# Written beside and renamed, so that ctest never reads half a list.
file(WRITE "${OUT}.new" "${content}")
file(RENAME "${OUT}.new" "${OUT}")
