#!/bin/sh
# Installs what the benchmarks need: one line per benchmark.
set -e
# Run as root (or through sudo).  The package lists of a fresh machine may
# be stale.
apt-get update -qq
# search_bench: Google Benchmark; its peers fnmatch(3) and std::boyer_moore_horspool_searcher
# come with the C and C++ libraries.
apt-get install -y libbenchmark-dev
# streams_bench: Google Benchmark; its peer, stdio's fgets and fputs, comes with the C library.
apt-get install -y libbenchmark-dev
# lexer_bench: Google Benchmark; its peers, a flex scanner generated at build time and
# sqlite3_complete, need flex and the SQLite headers.
apt-get install -y libbenchmark-dev flex libsqlite3-dev
# regex_bench: Google Benchmark, and its peers RE2 and PCRE2 (std::regex comes with the
# C++ library).
apt-get install -y libbenchmark-dev libre2-dev libpcre2-dev
# prefs_bench: Google Benchmark, and its peers GLib's GKeyFile and inih.
apt-get install -y libbenchmark-dev libglib2.0-dev libinih-dev
# datacache_bench: Google Benchmark, and its peers SQLite and LMDB (std::multimap comes with
# the C++ library).
apt-get install -y libbenchmark-dev libsqlite3-dev liblmdb-dev
