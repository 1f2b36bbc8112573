#!/bin/sh
# Rewrites the committed export lists from a build tree's libraries:
#   abi/update.sh build/release
# Review the difference before committing it: every added name becomes part
# of the libraries' interface, every removed one breaks their users.
set -eu
build=${1:?usage: abi/update.sh BUILD_DIR}
here=$(dirname "$0")
list() {
  nm -D --defined-only "$build/lib/$1" | awk '{print $3}' | sed 's/@.*//' |
    grep -v -e '^__odr_asan' -e "^$2\$" | LC_ALL=C sort -u
}
{
  echo "# Names libqo20w32.so exports, version node QO20W32_2; kept by abi/update.sh."
  list libqo20w32.so QO20W32_2
} > "$here/qo20w32.symbols"
{
  echo "# Names libvxscw32.so exports, version node VXSCW32_1; kept by abi/update.sh."
  list libvxscw32.so VXSCW32_1
} > "$here/vxscw32.symbols"
{
  echo "# Names libhosttk.so exports, version node HOSTTK_1; kept by abi/update.sh."
  list libhosttk.so HOSTTK_1
} > "$here/hosttk.symbols"
