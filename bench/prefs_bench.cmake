# The preference benchmark's peers: GLib's GKeyFile and inih, found through
# pkg-config; bench/setup.sh installs libglib2.0-dev and libinih-dev.
find_package(PkgConfig REQUIRED)
pkg_check_modules(QO_PREFS_PEERS REQUIRED IMPORTED_TARGET glib-2.0 inih)
target_link_libraries(${QO_BENCH_TARGET} PRIVATE PkgConfig::QO_PREFS_PEERS)
