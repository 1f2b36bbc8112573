# Runs one tour program in a fresh directory and fails unless it exits with
# 0 and prints exactly the expected text, and unless its page (PAGE) shows
# the program and that text as they stand (docs/sync_tour.py copies them).
file(REMOVE_RECURSE "${WORKDIR}")
file(MAKE_DIRECTORY "${WORKDIR}")
execute_process(COMMAND "${PROGRAM}" WORKING_DIRECTORY "${WORKDIR}"
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} exited with ${rc}\n${out}${err}")
endif()
file(READ "${EXPECTED}" want)
if(NOT out STREQUAL want)
  message(FATAL_ERROR "${PROGRAM} printed:\n${out}\nexpected:\n${want}")
endif()

if(PAGE)
  if(NOT EXISTS "${PAGE}")
    message(FATAL_ERROR "${PROGRAM_SOURCE} has no page: ${PAGE} is missing")
  endif()
  file(READ "${PAGE}" page)
  file(READ "${PROGRAM_SOURCE}" source)
  foreach(part source want)
    string(FIND "${page}" "${${part}}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${PAGE} does not show the current ${PROGRAM_SOURCE} and its output; "
                          "run python3 docs/sync_tour.py")
    endif()
  endforeach()
endif()
