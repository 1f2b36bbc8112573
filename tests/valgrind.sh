#!/bin/sh
# Runs the test binary under valgrind's memcheck: the valgrind preset builds
# it optimised, with debug information and without the sanitizers (which
# cannot run under valgrind).  Any memory error or leak fails the run.
#
# Usage: tests/valgrind.sh [FILTER | --ci]
#   FILTER is a GoogleTest filter of the tests to run (default: all).
#   --ci runs the subset that continuous integration runs, in two shards:
#   the families whose state lives longest, within a few minutes.  The
#   death tests are always left out: their forked children abort on
#   purpose, and valgrind would report what they leave behind.
#   QO_VALGRIND_JOBS=N splits the tests into N shards run side by side
#   (default 1); each shard's output goes to build/valgrind/shard-K.log.
set -eu
cd "$(dirname "$0")/.."
command -v valgrind >/dev/null 2>&1 || { echo "valgrind is not installed" >&2; exit 1; }
cmake --preset valgrind >/dev/null
cmake --build --preset valgrind --target qo_tests vxsc_tests
filter=${1:-*}
jobs=${QO_VALGRIND_JOBS:-1}
if [ "$filter" = "--ci" ]; then
  filter='PropertyList*:List*:Sort*:Like*:TextCopy*:Calls/TransferSweep.*:Table/OpenModes.*:Charsets/StreamNames.*:Tokens.*:LongText.*'
  jobs=2
fi

run() {
  valgrind --tool=memcheck --leak-check=full --error-exitcode=1 --track-origins=yes --quiet \
    build/valgrind/bin/qo_tests --gtest_filter="$filter-*Death*" --gtest_brief=1
}

# The source-control library's own test binary (its fake drivers are
# loaded from a private directory), whole: it is small.
run_sc() {
  valgrind --tool=memcheck --leak-check=full --error-exitcode=1 --track-origins=yes --quiet \
    build/valgrind/bin/vxsc_tests --gtest_brief=1
}

if [ "$jobs" -le 1 ]; then
  run
  run_sc
  exit
fi
rm -f build/valgrind/shard-*.log
pids=""
k=0
while [ $k -lt "$jobs" ]; do
  GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$k run > "build/valgrind/shard-$k.log" 2>&1 &
  pids="$pids $!"
  k=$((k + 1))
done
status=0
k=0
for pid in $pids; do
  if ! wait "$pid"; then
    echo "shard $k failed: see build/valgrind/shard-$k.log" >&2
    status=1
  fi
  k=$((k + 1))
done
if ! run_sc > build/valgrind/sourcecontrol.log 2>&1; then
  echo "the source-control tests failed: see build/valgrind/sourcecontrol.log" >&2
  status=1
fi
exit $status
