#!/bin/sh
# qotool prefs end to end: list, get, set, remove and the refusals, in a
# private pair of preference directories.  Usage: qotool_prefs.sh QOTOOL
set -u
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/u" "$dir/g"
export QO_UPREFS="$dir/u" QO_GPREFS="$dir/g"
fail() { echo "FAIL: $*" >&2; exit 1; }
expect() {  # expect STATUS WANTED-OUTPUT COMMAND...
  want_rc=$1 want_out=$2; shift 2
  out=$("$tool" prefs "$@" 2>"$dir/err"); rc=$?
  [ "$rc" = "$want_rc" ] || fail "prefs $*: exit $rc, wanted $want_rc ($(cat "$dir/err"))"
  [ "$out" = "$want_out" ] || fail "prefs $*: printed '$out', wanted '$want_out'"
}
printf 'width = 80\nqotool.list = (b, "a c")\nQ.x = 1\n' > "$dir/u/qouprefs.xov"
printf 'width = 100\ng = 1\n' > "$dir/g/qogprefs.xov"
expect 0 "user   plain  width = 80
user   own    qotool.list = (b, a c)
user   other  Q.x = 1
global plain  g = 1
global plain  width = 100" list
expect 0 "a c
b" get list
expect 0 "b
a c" get --stored-order list
expect 0 "100" get --global width
expect 1 "" get missing
expect 0 "" set k v1 "v 2"
expect 0 "" set --own o 1
expect 0 "" remove width
expect 0 "" remove --own list
want=$(printf 'k = \n (v1,\n  "v 2")\nqotool.o = 1\nQ.x = 1')
[ "$(cat "$dir/u/qouprefs.xov")" = "$want" ] || fail "written file: $(cat "$dir/u/qouprefs.xov")"
expect 0 "" --product Q set --own y 2
grep -q "^Q.y = 2" "$dir/u/qouprefs.xov" || fail "own entry of another product"
expect 2 "" set "not a key" 1
grep -q "cannot be a key" "$dir/err" || fail "no message for a bad key"
# A syntax error is told with its line; the rest is still shown, and the
# file is not rewritten.
printf 'a = 1\n\nb = = 2\nc = 3\n' > "$dir/u/qouprefs.xov"
expect 2 "user   plain  a = 1
user   plain  c = 3
global plain  g = 1
global plain  width = 100" list
grep -q "user file line 3: syntax error" "$dir/err" || fail "no syntax error line: $(cat "$dir/err")"
expect 2 "" set a 2
grep -q "b = = 2" "$dir/u/qouprefs.xov" || fail "a file with a syntax error was rewritten"
# A user file that cannot be read, and no QO_UPREFS at all.
rm "$dir/u/qouprefs.xov" && mkdir "$dir/u/qouprefs.xov"
expect 2 "" list
grep -q "cannot read the user file" "$dir/err" || fail "no message for an unreadable file"
unset QO_UPREFS
expect 2 "" list
grep -q "QO_UPREFS is not set" "$dir/err" || fail "no message for a missing QO_UPREFS"
"$tool" prefs --help | grep -q "key = (v1, v2, ...)" || fail "no format in --help"
exit 0
