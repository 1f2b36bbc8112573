# Installation: headers, the shared library, the message catalogue, a CMake
# package (find_package(qo20w32) gives qo::qo20w32) and a pkg-config file.
include(CMakePackageConfigHelpers)

set(QO_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/qo20w32")

install(TARGETS qo20w32 vxscw32 hosttk EXPORT qo20w32Targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
        FILES_MATCHING PATTERN "*.h")
install(FILES ${QO_CATALOGUE} DESTINATION ${CMAKE_INSTALL_DATADIR}/qo20w32)
install(EXPORT qo20w32Targets NAMESPACE qo:: DESTINATION ${QO_CMAKE_DIR})

configure_package_config_file(cmake/qo20w32Config.cmake.in
  "${CMAKE_CURRENT_BINARY_DIR}/qo20w32Config.cmake"
  INSTALL_DESTINATION ${QO_CMAKE_DIR})
write_basic_package_version_file(
  "${CMAKE_CURRENT_BINARY_DIR}/qo20w32ConfigVersion.cmake"
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/qo20w32Config.cmake"
              "${CMAKE_CURRENT_BINARY_DIR}/qo20w32ConfigVersion.cmake"
        DESTINATION ${QO_CMAKE_DIR})

# The pkg-config file finds its prefix relative to itself, so the tree
# works wherever `cmake --install --prefix` puts it.
file(RELATIVE_PATH QO_PC_TO_PREFIX
     "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
configure_file(cmake/qo20w32.pc.in "${CMAKE_CURRENT_BINARY_DIR}/qo20w32.pc" @ONLY)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/qo20w32.pc"
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The source-control library: its pkg-config file and its driver
# directory, installed empty and writable by its owner alone (the library
# refuses drivers that others could replace).
configure_file(cmake/vxscw32.pc.in "${CMAKE_CURRENT_BINARY_DIR}/vxscw32.pc" @ONLY)
install(FILES "${CMAKE_CURRENT_BINARY_DIR}/vxscw32.pc"
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${VXSC_DRIVER_DIR}")
  set(QO_DRIVER_INSTALL_DIR "${VXSC_DRIVER_DIR}")
else()
  set(QO_DRIVER_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/${VXSC_DRIVER_DIR}")
endif()
install(DIRECTORY DESTINATION "${QO_DRIVER_INSTALL_DIR}"
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                              GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

if(QO_BUILD_TOOLS)
  install(TARGETS qotool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES docs/qotool.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
