# qotool sc with the sample driver: the module is copied into a private
# directory (so that neither it nor its directory can be written by others,
# whatever the umask of the build), chosen through CUSTOM, and asked.
# Inputs: QOTOOL, DRIVER, WORK_DIR.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
file(CHMOD "${WORK_DIR}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
file(COPY_FILE "${DRIVER}" "${WORK_DIR}/libvxscsample.so")
file(CHMOD "${WORK_DIR}/libvxscsample.so" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
set(ENV{TALVIX_SOURCECONTROL} CUSTOM)
set(ENV{TALVIX_SCDRIVER} "${WORK_DIR}/libvxscsample.so")

function(expect expected)
  execute_process(COMMAND ${QOTOOL} sc ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "${expected}")
    message(FATAL_ERROR "qotool sc ${ARGN} gave ${rc}:\n${out}\n${err}")
  endif()
endfunction()

expect("provider: CUSTOM \\(1\\).*verdict: 0  the driver would be loaded" which)
expect("entry points: vxscInit2 vxscShutdown vxscPut2 vxscGet2 vxscOptions2\nitem 3 asked for 'hello'\n"
       get --item 3 hello)
expect("sample driver options: verbose" options verbose)
expect("entry points:" put --item 2 stored)

# A driver others may write is refused, and the tool says why.
file(CHMOD "${WORK_DIR}/libvxscsample.so" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
     GROUP_READ GROUP_WRITE GROUP_EXECUTE)
execute_process(COMMAND ${QOTOOL} sc get hello RESULT_VARIABLE rc ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT err MATCHES "vxsc 7")
  message(FATAL_ERROR "an unsafe driver was not refused (${rc}): ${err}")
endif()
