#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, with AddressSanitizer and
# UndefinedBehaviorSanitizer) in build/fuzz and, for each fuzz/fuzz_<name>.cpp:
#   1. replays every input in fuzz/regressions/<name>/ (crashes found before);
#   2. fuzzes for a bounded time from a copy of fuzz/corpus/<name>/.
# A crash input is written to fuzz/regressions/<name>/: fix the fault, then
# commit the input there as a regression case.
# Usage: scripts/fuzz.sh [seconds per target, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build=build/fuzz
scripts/install-test-deps.sh

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DRIVAZIVOV_FUZZ=ON -DRIVAZIVOV_TESTS=OFF -DRIVAZIVOV_SANITIZE=address,undefined >/dev/null

names=()
for source in fuzz/fuzz_*.cpp; do
  name=$(basename "$source" .cpp)
  names+=("${name#fuzz_}")
done
cmake --build "$build" -j2 --target "${names[@]/#/fuzz_}"

for name in "${names[@]}"; do
  exe=$build/fuzz/fuzz_$name
  regressions=fuzz/regressions/$name
  mkdir -p "$regressions"
  mapfile -t cases < <(find "$regressions" -type f ! -name '.*' | sort)
  echo "=== fuzz_$name: ${#cases[@]} regression case(s)"
  if ((${#cases[@]})); then
    "$exe" -runs=1 "${cases[@]}" >"$build/$name-regressions.log" 2>&1 || {
      cat "$build/$name-regressions.log"
      echo "fuzz_$name: a regression case in $regressions fails" >&2
      exit 1
    }
  fi

  corpus=$build/corpus/$name
  rm -rf "$corpus"
  mkdir -p "$corpus"
  cp -r "fuzz/corpus/$name/." "$corpus/"
  echo "=== fuzz_$name: ${seconds} s from $(find "$corpus" -type f | wc -l) seed(s)"
  if ! "$exe" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
       -artifact_prefix="$regressions/" "$corpus" >"$build/$name.log" 2>&1; then
    tail -n 40 "$build/$name.log"
    echo "fuzz_$name found a failing input, saved in $regressions/ (fix, then commit it)" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$name.log")
  echo "fuzz_$name: $runs executions, corpus $(find "$corpus" -type f | wc -l) inputs"
done
echo "fuzzing passed"
