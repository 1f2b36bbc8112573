# The `docs` target: the API reference from the public headers, written to
# <build>/docs/html.  It exists only where Doxygen is installed
# (docs/setup.sh), so neither the build nor CI depends on it.  A warning
# fails the target: the headers are kept free of them.
find_package(Doxygen QUIET)
if(DOXYGEN_FOUND)
  set(QO_DOCS_OUT "${CMAKE_BINARY_DIR}/docs")
  set(QO_DOCS_WARN_AS_ERROR FAIL_ON_WARNINGS)
  configure_file("${PROJECT_SOURCE_DIR}/docs/Doxyfile.in" "${QO_DOCS_OUT}/Doxyfile" @ONLY)
  file(GLOB QO_PUBLIC_HEADERS CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/include/*.h")
  file(GLOB QO_DOCS_PAGES CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/docs/*.md")
  add_custom_command(OUTPUT "${QO_DOCS_OUT}/html/index.html"
    COMMAND "${DOXYGEN_EXECUTABLE}" "${QO_DOCS_OUT}/Doxyfile"
    DEPENDS ${QO_PUBLIC_HEADERS} ${QO_DOCS_PAGES} "${QO_DOCS_OUT}/Doxyfile"
    WORKING_DIRECTORY "${QO_DOCS_OUT}"
    COMMENT "API reference in ${QO_DOCS_OUT}/html"
    VERBATIM)
  add_custom_target(docs DEPENDS "${QO_DOCS_OUT}/html/index.html")
endif()

# The manual page keeps up with the tool: a section for every command that
# `qotool --help` lists (the page is installed by cmake/install.cmake).
if(QO_BUILD_TESTS AND TARGET qotool)
  add_test(NAME docs.manpage
           COMMAND ${CMAKE_COMMAND} -DQOTOOL=$<TARGET_FILE:qotool>
                   -DMANPAGE=${PROJECT_SOURCE_DIR}/docs/qotool.1
                   -P ${PROJECT_SOURCE_DIR}/cmake/check_manpage.cmake)
endif()

# The tour's code tables keep up with the codes, their values and texts.
if(QO_BUILD_TESTS)
  add_test(NAME docs.codes
           COMMAND ${CMAKE_COMMAND} -DROOT=${PROJECT_SOURCE_DIR}
                   -P ${PROJECT_SOURCE_DIR}/cmake/check_doc_codes.cmake)
endif()
