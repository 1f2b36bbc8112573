# Fails when a library source outside platform/ calls an operating-system or
# C-library function of the one table of platform/os.h directly, instead of
# through its os_ wrapper.  The names come from the table's own list, so an
# entry added there is checked from then on; a few calls that would get
# around the table (stdio's file opens, the allocating string copies) are
# named here.
#
# Run as: cmake -DQO_SOURCE_DIR=<tree> "-DQO_SUBSYSTEMS=frame;memory;..." -P
# tests/check_os_calls.cmake (-DQO_TABLE=<os.h> reads the table elsewhere).
cmake_minimum_required(VERSION 3.20)

if(NOT QO_TABLE)
  set(QO_TABLE "${QO_SOURCE_DIR}/platform/os.h")
endif()
file(READ "${QO_TABLE}" table)
string(REGEX MATCHALL "\n  X\\([^,\n]+, ([a-z_]+)," entries "${table}")
# The library's own functions use these words too (a hook's realloc, a
# reader's read, a scope's close), so for them only a call qualified by :: or
# std:: is taken for the system's.
set(generic open close read write stat rename access realloc)
set(qualified "")
set(names fopen fdopen freopen tmpfile opendir strdup strndup posix_memalign aligned_alloc)
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "\n  X\\([^,\n]+, ([a-z_]+)," "\\1" name "${entry}")
  if(name IN_LIST generic)
    list(APPEND qualified ${name})
  else()
    list(APPEND names ${name})
  endif()
endforeach()
list(APPEND names ${qualified})
list(LENGTH names count)
if(count LESS 20)
  message(FATAL_ERROR "read only ${count} names from platform/os.h")
endif()
list(REMOVE_ITEM names ${qualified})
list(JOIN names "|" alternatives)
list(JOIN qualified "|" qualified_alternatives)
# A bare call (not a member, not another namespace's function, not os_x) or
# one qualified by :: or std::.
set(call "([^A-Za-z0-9_.>:]|[^A-Za-z0-9_]::|std::)(${alternatives}) *\\(")
set(qualified_call "([^A-Za-z0-9_]::|std::)(${qualified_alternatives}) *\\(")

set(found "")
foreach(dir IN LISTS QO_SUBSYSTEMS)
  if(dir STREQUAL "platform")
    continue()
  endif()
  file(GLOB_RECURSE sources "${QO_SOURCE_DIR}/${dir}/*.cpp" "${QO_SOURCE_DIR}/${dir}/*.h")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" lines)
    set(number 0)
    foreach(line IN LISTS lines)
      math(EXPR number "${number} + 1")
      string(REGEX REPLACE "//.*$" "" code " ${line}")
      string(REGEX REPLACE "\"([^\"\\\\]|\\\\.)*\"" "\"\"" code "${code}")
      set(hit "")
      if(code MATCHES "${call}")
        set(hit "${CMAKE_MATCH_2}")
      elseif(code MATCHES "${qualified_call}")
        set(hit "${CMAKE_MATCH_2}")
      endif()
      if(hit)
        file(RELATIVE_PATH rel "${QO_SOURCE_DIR}" "${source}")
        string(APPEND found "  ${rel}:${number}: ${hit}\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "direct calls outside platform/ (use the os_ wrappers of platform/os.h):\n${found}")
endif()
