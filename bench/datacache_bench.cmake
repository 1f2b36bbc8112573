# The data-cache benchmark's peers: SQLite and LMDB.  bench/setup.sh
# installs their headers.
find_package(SQLite3 REQUIRED)
find_library(QO_LMDB lmdb REQUIRED)
target_link_libraries(${QO_BENCH_TARGET} PRIVATE SQLite::SQLite3 ${QO_LMDB})
