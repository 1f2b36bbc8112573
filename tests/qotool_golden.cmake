# Runs one golden case of qotool and compares what it prints with the case's
# expected output, byte for byte.
#
# A case is a set of files <name>.* under tests/data/qotool/:
#   <name>.cmd    the arguments, one a line (required)
#   <name>.in     what the tool reads on standard input (else nothing)
#   <name>.out    what it must print on standard output (else anything)
#   <name>.env    NAME=value lines for its environment
#   <name>.fails  present when the tool must exit with a nonzero status
# In arguments and in the output, @DATA@ stands for the folder of the test
# data (tests/data) and @EXAMPLES@ for the examples folder, so that paths
# the tool prints compare equal wherever the tree is.
#
# Run as: cmake -DQOTOOL=<tool> -DCASE=<dir>/<name> -DDATA=<tests/data>
#               -DEXAMPLES=<examples> -DCASE_OUTPUT=<file> -P tests/qotool_golden.cmake
# (CASE_OUTPUT receives what the tool printed when it differs.)
cmake_minimum_required(VERSION 3.20)

# The command is written out with bracket arguments, so that an empty
# argument reaches the tool as one.
file(STRINGS "${CASE}.cmd" args)
set(command "[==[${QOTOOL}]==]")
foreach(arg IN LISTS args)
  string(REPLACE "@DATA@" "${DATA}" arg "${arg}")
  string(REPLACE "@EXAMPLES@" "${EXAMPLES}" arg "${arg}")
  string(APPEND command " [==[${arg}]==]")
endforeach()

if(EXISTS "${CASE}.env")
  file(STRINGS "${CASE}.env" vars)
  foreach(var IN LISTS vars)
    string(REGEX MATCH "^([^=]+)=(.*)$" _ "${var}")
    set(ENV{${CMAKE_MATCH_1}} "${CMAKE_MATCH_2}")
  endforeach()
endif()

set(input /dev/null)
if(EXISTS "${CASE}.in")
  set(input "${CASE}.in")
endif()
cmake_language(EVAL CODE "execute_process(COMMAND ${command} INPUT_FILE [==[${input}]==]
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)")

if(EXISTS "${CASE}.fails")
  if(status EQUAL 0)
    message(FATAL_ERROR "qotool ${args} succeeded; it must fail\n${out}")
  endif()
elseif(NOT status EQUAL 0)
  message(FATAL_ERROR "qotool ${args} exited with ${status}\n${err}")
endif()

if(EXISTS "${CASE}.out")
  string(REPLACE "${DATA}" "@DATA@" out "${out}")
  string(REPLACE "${EXAMPLES}" "@EXAMPLES@" out "${out}")
  file(READ "${CASE}.out" expected)
  if(NOT out STREQUAL expected)
    file(WRITE "${CASE_OUTPUT}" "${out}")
    message(FATAL_ERROR "qotool ${args} printed other than ${CASE}.out; "
                        "what it printed is in ${CASE_OUTPUT}")
  endif()
endif()
