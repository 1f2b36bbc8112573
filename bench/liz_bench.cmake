# ICU's UTF-8 case mapping is the peer of lizmcpy under UTF-8.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QO_ICU REQUIRED IMPORTED_TARGET icu-uc)
target_link_libraries(${QO_BENCH_TARGET} PRIVATE PkgConfig::QO_ICU)
