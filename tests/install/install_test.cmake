# Installs the build into a fresh prefix, then builds and runs a C program
# against it twice: through find_package and through pkg-config.
# Inputs: BUILD_DIR, SOURCE_DIR, WORK_DIR, C_FLAGS.
file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix with space")

function(run)
  execute_process(COMMAND ${ARGV} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGV}\n${out}\n${err}")
  endif()
  set(last_output "${out}" PARENT_SCOPE)
endfunction()

run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")

# find_package(qo20w32) and qo::qo20w32.
run(${CMAKE_COMMAND} -S "${SOURCE_DIR}/consumer" -B "${WORK_DIR}/consumer"
    "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_C_FLAGS=${C_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${C_FLAGS}" "-DCMAKE_BUILD_RPATH=${prefix}/lib")
run(${CMAKE_COMMAND} --build "${WORK_DIR}/consumer")
run("${WORK_DIR}/consumer/consumer")
if(NOT last_output MATCHES "consumer ok")
  message(FATAL_ERROR "the CMake consumer printed: ${last_output}")
endif()
run("${WORK_DIR}/consumer/sc_consumer")
if(NOT last_output MATCHES "consumer ok")
  message(FATAL_ERROR "the source-control consumer printed: ${last_output}")
endif()
if(NOT IS_DIRECTORY "${prefix}/lib/vxscw32/drivers")
  message(FATAL_ERROR "no driver directory was installed")
endif()

# pkg-config, with the prefix found relative to the .pc file.
find_program(PKG_CONFIG pkg-config REQUIRED)
set(ENV{PKG_CONFIG_PATH} "${prefix}/lib/pkgconfig")
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs qo20w32
                RESULT_VARIABLE rc OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know qo20w32")
endif()
separate_arguments(flags UNIX_COMMAND "${flags}")
separate_arguments(extra UNIX_COMMAND "${C_FLAGS}")
run(cc -std=c99 -pedantic -Werror ${extra} "${SOURCE_DIR}/consumer/main.c" ${flags}
    -o "${WORK_DIR}/pc-consumer")
run(${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${prefix}/lib" "${WORK_DIR}/pc-consumer")
if(NOT last_output MATCHES "consumer ok")
  message(FATAL_ERROR "the pkg-config consumer printed: ${last_output}")
endif()

# The source-control library through pkg-config, without the utility library.
execute_process(COMMAND ${PKG_CONFIG} --cflags --libs vxscw32
                RESULT_VARIABLE rc OUTPUT_VARIABLE scflags OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config does not know vxscw32")
endif()
separate_arguments(scflags UNIX_COMMAND "${scflags}")
run(cc -std=c99 -pedantic -Werror ${extra} "${SOURCE_DIR}/consumer/sc_main.c" ${scflags}
    -o "${WORK_DIR}/pc-sc-consumer")
run(${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${prefix}/lib" "${WORK_DIR}/pc-sc-consumer")
if(NOT last_output MATCHES "consumer ok")
  message(FATAL_ERROR "the pkg-config source-control consumer printed: ${last_output}")
endif()
