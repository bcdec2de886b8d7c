#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, with AddressSanitizer and
# UndefinedBehaviorSanitizer) and, for each fuzz/fuzz_<name>.cpp, all at once:
#   1. replays every input in fuzz/regressions/<name>/ (crashes found before);
#   2. fuzzes for a bounded time from a copy of fuzz/corpus/<name>/.
# A crash input is written to fuzz/regressions/<name>/: fix the fault, then
# commit the input there as a regression case.
# Usage: scripts/fuzz.sh [seconds per target, default 60]
# FUZZ_BUILD_DIR names a tree already configured with clang++ and
# -DRIVAZIVOV_FUZZ=ON (the test command's sanitizer build); without it the
# targets get a tree of their own, build/fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build=${FUZZ_BUILD_DIR:-build/fuzz}
scripts/install-test-deps.sh

if [ -z "${FUZZ_BUILD_DIR:-}" ]; then
  cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DRIVAZIVOV_FUZZ=ON -DRIVAZIVOV_TESTS=OFF -DRIVAZIVOV_SANITIZE=address,undefined >/dev/null
fi

names=()
for source in fuzz/fuzz_*.cpp; do
  name=$(basename "$source" .cpp)
  names+=("${name#fuzz_}")
done
cmake --build "$build" -j2 --target "${names[@]/#/fuzz_}"

# fuzz_one NAME: the regression cases, then the bounded run; its report on
# standard output, its failure in the exit code.
fuzz_one() {
  local name=$1
  local exe=$build/fuzz/fuzz_$name regressions=fuzz/regressions/$name corpus=$build/corpus/$name
  mkdir -p "$regressions"
  mapfile -t cases < <(find "$regressions" -type f ! -name '.*' | sort)
  echo "fuzz_$name: ${#cases[@]} regression case(s)"
  if ((${#cases[@]})) && ! "$exe" -runs=1 "${cases[@]}" >"$build/$name-regressions.log" 2>&1; then
    cat "$build/$name-regressions.log"
    echo "fuzz_$name: a regression case in $regressions fails" >&2
    return 1
  fi

  rm -rf "$corpus" && mkdir -p "$corpus"
  cp -r "fuzz/corpus/$name/." "$corpus/"
  echo "fuzz_$name: ${seconds} s from $(find "$corpus" -type f | wc -l) seed(s)"
  if ! "$exe" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
       -artifact_prefix="$regressions/" "$corpus" >"$build/$name.log" 2>&1; then
    tail -n 40 "$build/$name.log"
    echo "fuzz_$name found a failing input, saved in $regressions/ (fix, then commit it)" >&2
    return 1
  fi
  local runs
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/$name.log")
  echo "fuzz_$name: $runs executions, corpus $(find "$corpus" -type f | wc -l) inputs"
}

# The targets run side by side; each one's report is shown whole when it ends.
pids=()
for name in "${names[@]}"; do
  fuzz_one "$name" >"$build/$name-report.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!names[@]}"; do
  wait "${pids[$i]}" || failed=1
  cat "$build/${names[$i]}-report.log"
done
((failed == 0)) || exit 1
echo "fuzzing passed"
