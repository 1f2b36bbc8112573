# The lexer benchmark's peers: a flex scanner generated at build time from
# lexer_flex.l with the library's keyword table, and SQLite's
# sqlite3_complete.  bench/setup.sh installs flex and the SQLite headers.
find_program(QO_FLEX flex REQUIRED)
find_package(SQLite3 REQUIRED)

add_executable(lexer_flex_gen ${CMAKE_CURRENT_SOURCE_DIR}/lexer_flex_gen.cpp
                              $<TARGET_OBJECTS:qo20w32_obj>)
target_include_directories(lexer_flex_gen PRIVATE ${PROJECT_SOURCE_DIR}/include)

set(QO_FLEX_L ${CMAKE_CURRENT_BINARY_DIR}/lexer_flex.l)
set(QO_FLEX_CC ${CMAKE_CURRENT_BINARY_DIR}/lexer_flex.cc)
add_custom_command(OUTPUT ${QO_FLEX_L}
  COMMAND lexer_flex_gen ${CMAKE_CURRENT_SOURCE_DIR}/lexer_flex.l ${QO_FLEX_L}
  DEPENDS lexer_flex_gen ${CMAKE_CURRENT_SOURCE_DIR}/lexer_flex.l
  COMMENT "Writing the flex scanner with the keyword table")
# -Cf: full tables, flex's fastest scanner.
add_custom_command(OUTPUT ${QO_FLEX_CC}
  COMMAND ${QO_FLEX} -Cf -o ${QO_FLEX_CC} ${QO_FLEX_L}
  DEPENDS ${QO_FLEX_L}
  COMMENT "Generating the flex scanner")
set_source_files_properties(${QO_FLEX_CC} PROPERTIES COMPILE_OPTIONS "-w")

target_sources(${QO_BENCH_TARGET} PRIVATE ${QO_FLEX_CC})
target_include_directories(${QO_BENCH_TARGET} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(${QO_BENCH_TARGET} PRIVATE SQLite::SQLite3)
