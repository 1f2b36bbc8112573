#!/bin/sh
# qotool never passes a failed read or write off as success: every command
# against a full device and a closed standard output, and every command
# that reads against a directory and a closed standard input, must exit 2
# with the message that names the cause; a broken pipe still ends it by
# SIGPIPE.
#
# Usage: qotool_io_test.sh QOTOOL
set -u
tool=$1
dir=$(mktemp -d "${TMPDIR:-/tmp}/qotool-io.XXXXXX")
trap 'rm -rf "$dir"' EXIT
printf 'abc\nselect a from t -- abc\nxyz\n' > "$dir/in.txt"
mkdir "$dir/adir"
failures=0

# check NAME WANT_STATUS WANT_MESSAGE COMMAND...: runs COMMAND (a shell
# text, evaluated with $tool, $dir set) and compares its status and the
# first line of its standard error.
check() {
  name=$1 want_status=$2 want_message=$3
  shift 3
  eval "$*" 2> "$dir/err"
  status=$?
  message=$(head -n 1 "$dir/err")
  if [ "$status" != "$want_status" ] || [ "$message" != "$want_message" ]; then
    echo "FAIL $name: status $status, message '$message'" \
         "(want $want_status, '$want_message')"
    failures=$((failures + 1))
  fi
}

# Every command, with arguments that make it write something.  A line
# holds the command's name for messages and its arguments; FILE stands for
# the input, which the read checks replace.
commands='version|version
help|help
errors|errors 0x83AE4881
case|case --upper FILE
like|like a% FILE
find|find abc FILE
find-i|find -i abc FILE
lex|lex FILE
lex-lines|lex --lines FILE
grep|grep a FILE
grep-n|grep -n a FILE
grep-c|grep -c a FILE'

full='qotool: write error: No space left on device'
closed='qotool: write error: Bad file descriptor'
isdir="qotool: cannot read '$dir/adir': Is a directory"
nostdin="qotool: cannot read 'standard input': Bad file descriptor"

echo "$commands" | {
  while IFS='|' read -r name args; do
    with_file=$(echo "$args" | sed "s|FILE|\"\$dir/in.txt\"|")
    check "$name >/dev/full" 2 "$full" "\"\$tool\" $with_file > /dev/full"
    check "$name >&-" 2 "$closed" "\"\$tool\" $with_file >&-"
    case $args in
      *FILE*)
        with_dir=$(echo "$args" | sed "s|FILE|\"\$dir/adir\"|")
        from_stdin=$(echo "$args" | sed "s| *FILE||")
        check "$name DIR" 2 "$isdir" "\"\$tool\" $with_dir > /dev/null"
        check "$name <&-" 2 "$nostdin" "\"\$tool\" $from_stdin > /dev/null <&-"
        ;;
    esac
  done
  # A large output to a full device: the failure is still reported.
  i=0
  while [ $i -lt 2000 ]; do
    echo "select a, b, c from t where x = 'abc' -- a comment"
    i=$((i + 1))
  done > "$dir/big.sql"
  check "lex big >/dev/full" 2 "$full" "\"\$tool\" lex \"\$dir/big.sql\" > /dev/full"
  check "grep big >/dev/full" 2 "$full" "\"\$tool\" grep abc \"\$dir/big.sql\" > /dev/full"
  # A reader that stops early: the default SIGPIPE ends the tool (status
  # 128 + 13 through the shell), and nothing is printed.
  check "lex | head" 0 "" \
    "( \"\$tool\" lex \"\$dir/big.sql\"; echo \$? > \"\$dir/status\" ) | head -c 1 > /dev/null"
  piped=$(cat "$dir/status")
  if [ "$piped" != 141 ]; then
    echo "FAIL lex | head: status $piped (want 141, killed by SIGPIPE)"
    failures=$((failures + 1))
  fi
  if [ "$failures" -ne 0 ]; then
    echo "$failures failures"
    exit 1
  fi
}
