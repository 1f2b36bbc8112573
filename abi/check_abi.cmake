# Holds a built library's exports against its committed list and its public
# headers.  Fails when the library exports a name the list lacks, lacks one
# the list holds, exports a name without the version node, or when a header
# declares a function or datum that the library does not export.
# Inputs: LIBRARY (the built file), SYMBOLS (the list), NODE (the version
# node), HEADERS (a ;-list of the headers the library implements), NM.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                RESULT_VARIABLE rc OUTPUT_VARIABLE dump ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}: ${err}")
endif()
string(REPLACE "\n" ";" lines "${dump}")
set(exported "")
set(unversioned "")
foreach(line IN LISTS lines)
  if(line MATCHES "^[0-9a-f]+ ([A-Za-z]) ([^ @]+)(@@?([A-Za-z0-9_]+))?$")
    set(name "${CMAKE_MATCH_2}")
    set(node "${CMAKE_MATCH_4}")
    # The version node itself, and the sanitizers' own markers.
    if(name STREQUAL NODE OR name MATCHES "^__odr_asan")
      continue()
    endif()
    list(APPEND exported "${name}")
    if(NOT node STREQUAL NODE)
      list(APPEND unversioned "${name}")
    endif()
  endif()
endforeach()
list(SORT exported)

file(STRINGS ${SYMBOLS} listed REGEX "^[A-Za-z_]")
list(SORT listed)

set(problems "")
foreach(name IN LISTS exported)
  if(NOT name IN_LIST listed)
    string(APPEND problems "  exported but not in ${SYMBOLS}: ${name}\n")
  endif()
endforeach()
foreach(name IN LISTS listed)
  if(NOT name IN_LIST exported)
    string(APPEND problems "  listed but not exported: ${name}\n")
  endif()
endforeach()
foreach(name IN LISTS unversioned)
  string(APPEND problems "  exported without the version node ${NODE}: ${name}\n")
endforeach()

# Every QO_API declaration of the headers: the name before the first "("
# of a function, or before "[" or ";" of a datum.
set(declared 0)
foreach(header IN LISTS HEADERS)
  file(READ ${header} text)
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" text "${text}")
  # Preprocessor lines (the export macro's own definition among them).
  string(REGEX REPLACE "(^|\n)[ \t]*#[^\n]*" "\n" text "${text}")
  string(REPLACE "\n" " " text "${text}")
  string(REGEX MATCHALL "QO_API[^;{]*" decls "${text}")
  foreach(decl IN LISTS decls)
    if(decl MATCHES "([A-Za-z_][A-Za-z0-9_]*) *\\(" )
      # The first identifier followed by "(" that is not a function-pointer
      # return type: skip "(*" forms by taking the name before the first "(".
      string(REGEX MATCH "([A-Za-z_][A-Za-z0-9_]*) *\\(" m "${decl}")
      set(name "${CMAKE_MATCH_1}")
    elseif(decl MATCHES "([A-Za-z_][A-Za-z0-9_]*) *(\\[[^]]*\\])* *$")
      set(name "${CMAKE_MATCH_1}")
    else()
      continue()
    endif()
    math(EXPR declared "${declared} + 1")
    if(NOT name IN_LIST exported)
      get_filename_component(h ${header} NAME)
      string(APPEND problems "  declared in ${h} but not exported: ${name}\n")
    endif()
  endforeach()
endforeach()

if(problems)
  message(FATAL_ERROR "ABI of ${LIBRARY}:\n${problems}"
          "If the change is meant, run abi/update.sh on a build tree and commit the lists.")
endif()
list(LENGTH exported n)
message(STATUS "${LIBRARY}: ${n} exports, all listed and versioned ${NODE}; "
               "${declared} declarations of the headers, all exported")
