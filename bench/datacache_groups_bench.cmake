# The grouped-index benchmark's peers: SQLite and LMDB, as for the data-cache
# benchmark.
find_package(SQLite3 REQUIRED)
find_library(QO_LMDB lmdb REQUIRED)
target_link_libraries(${QO_BENCH_TARGET} PRIVATE SQLite::SQLite3 ${QO_LMDB})
