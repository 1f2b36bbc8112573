#!/bin/sh
# Builds every fuzz/<name>_fuzz.cpp as a libFuzzer binary with clang-14 into
# build/fuzz/<name>, with AddressSanitizer and UndefinedBehaviorSanitizer.
# Run one with:  build/fuzz/<name> fuzz/corpus/<name>
# With arguments, builds only the targets they name:  fuzz/build.sh list cache
set -eu
cd "$(dirname "$0")/.."
out=build/fuzz
mkdir -p "$out"
CXX=${CXX:-clang++-14}
flags="-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-exceptions -Iinclude -I."
# The library's folders, as the top CMakeLists.txt lists them in QO_SUBSYSTEMS.
subsystems=$(sed -n '/^set(QO_SUBSYSTEMS/,/)/p' CMakeLists.txt | sed 's/^set(QO_SUBSYSTEMS//' | tr -d ')')
[ -n "$subsystems" ] || { echo "no QO_SUBSYSTEMS in CMakeLists.txt" >&2; exit 1; }
srcs=$(for d in $subsystems; do if [ -d "$d" ]; then find "$d" -name '*.cpp'; fi; done | sort)
for target in fuzz/*_fuzz.cpp; do
  [ -e "$target" ] || continue
  name=$(basename "$target" _fuzz.cpp)
  if [ $# -gt 0 ]; then
    case " $* " in *" $name "*) ;; *) continue ;; esac
  fi
  echo "building $out/$name"
  $CXX $flags -DQO_FUZZ_MAIN "$target" $srcs -o "$out/$name"
done
