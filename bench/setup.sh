#!/bin/sh
# Installs the Debian packages the benchmarks compare against.  Run as root
# (or with sudo) before `cmake --preset bench`.
set -eu
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
# lexer_bench: the flex scanner generated at build time, and sqlite3_complete.
$SUDO apt-get install -y flex libsqlite3-dev
