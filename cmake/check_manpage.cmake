# Fails unless the manual page has a section for every command that
# `qotool --help` lists, and names every environment variable the tool
# reads, so that a new command or variable cannot be left out of it.
# Run as: cmake -DQOTOOL=<tool> -DMANPAGE=docs/qotool.1 -P cmake/check_manpage.cmake
execute_process(COMMAND "${QOTOOL}" --help OUTPUT_VARIABLE help RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "qotool --help exited with ${rc}")
endif()
file(READ "${MANPAGE}" page)
string(REGEX MATCHALL "\n  [a-z]+" listed "${help}")
if(NOT listed)
  message(FATAL_ERROR "qotool --help lists no command")
endif()
foreach(entry IN LISTS listed)
  string(STRIP "${entry}" name)
  string(FIND "${page}" "\n.SS ${name}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${MANPAGE} has no section '.SS ${name}'")
  endif()
endforeach()
foreach(var QO_CHARSET QO_MSGFILE QO_UPREFS QO_GPREFS TALVIX_SOURCECONTROL TALVIX_SCDRIVER
            TALVIX_PROJECT TVCCFG)
  string(FIND "${page}" ".B ${var}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${MANPAGE} does not describe ${var}")
  endif()
endforeach()
