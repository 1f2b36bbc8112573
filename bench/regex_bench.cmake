# The regex benchmark's peers: RE2 and PCRE2 (8-bit, with its JIT), found
# through pkg-config; bench/setup.sh installs libre2-dev and libpcre2-dev.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QO_REGEX_PEERS REQUIRED IMPORTED_TARGET re2 libpcre2-8)
target_link_libraries(${QO_BENCH_TARGET} PRIVATE PkgConfig::QO_REGEX_PEERS)
