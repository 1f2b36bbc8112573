# Version nodes for the shared libraries.  Each library's linker version
# script is made from its committed export list (abi/NAME.symbols): the
# listed names get the node, everything else stays local, so a function
# added to the library without being added to the list is not exported and
# the ABI test says so.
function(qo_version_script target node list)
  file(STRINGS ${list} names REGEX "^[A-Za-z_]")
  set(script "${node} {\n  global:\n")
  foreach(name IN LISTS names)
    string(APPEND script "    ${name};\n")
  endforeach()
  # The sanitizers' markers of global data stay visible under their builds.
  string(APPEND script "    __odr_asan*;\n  local: *;\n};\n")
  set(out "${CMAKE_BINARY_DIR}/abi/${target}.map")
  file(WRITE "${out}.tmp" "${script}")
  file(COPY_FILE "${out}.tmp" "${out}" ONLY_IF_DIFFERENT)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
  target_link_options(${target} PRIVATE "-Wl,--version-script=${out}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${out}")
endfunction()
