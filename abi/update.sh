#!/bin/sh
# Rewrites the committed export lists from a build tree's object files:
#   abi/update.sh build/asan
# The names are those the objects give default visibility (the export
# macro's), so a name the current list hides from the shared library is
# still found.  Review the difference before committing it: every added
# name becomes part of the libraries' interface, every removed one breaks
# their users.
set -eu
build=${1:?usage: abi/update.sh BUILD_DIR}
here=$(dirname "$0")
names() {
  find "$build/$1" -name '*.o' -print0 | xargs -0 readelf -sW |
    awk '$5 == "GLOBAL" && $6 == "DEFAULT" && $7 != "UND" {print $8}' |
    grep -v '^__odr_asan' | LC_ALL=C sort -u
}
write() {
  { echo "# Names $1 exports, version node $2; kept by abi/update.sh."; names "$3"; } > "$here/$4"
}
write libqo20w32.so QO20W32_2 CMakeFiles/qo20w32_obj.dir qo20w32.symbols
write libvxscw32.so VXSCW32_1 sourcecontrol/CMakeFiles/vxscw32_obj.dir vxscw32.symbols
write libhosttk.so HOSTTK_1 sourcecontrol/CMakeFiles/hosttk.dir hosttk.symbols
