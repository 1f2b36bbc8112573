#!/bin/sh
# Installs what the benchmarks need: one line per benchmark.
set -e
# regex_bench: Google Benchmark, and its peers RE2 and PCRE2 (std::regex comes with the
# C++ library).
apt-get install -y libbenchmark-dev libre2-dev libpcre2-dev
