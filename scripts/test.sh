#!/usr/bin/env bash
# Builds everything and runs every test: an optimised build, then the same
# suite under AddressSanitizer+UndefinedBehaviorSanitizer and under
# ThreadSanitizer; then the end-to-end benchmark, memcheck, a short soak and
# the fuzzers; the Debian package; the static builds for routers and small
# boards under qemu-user; last the Windows build under Wine. Any failure or
# sanitizer report fails the run.
# Each stage's wall time is printed at the end, also when one fails.
set -euo pipefail
cd "$(dirname "$0")/.."

stage_times=()
running_stage=
running_since=0

stage() {
  local name=$1; shift
  echo "=== $name"
  running_stage=$name
  running_since=$SECONDS
  "$@"
  stage_times+=("$(stage_line "$name" "$((SECONDS - running_since))" "")")
  running_stage=
}

stage_line() {
  printf '%-22s %4d:%02d%s' "$1" "$(($2 / 60))" "$(($2 % 60))" "${3:+ $3}"
}

print_stage_times() {
  if [ -n "$running_stage" ]; then
    stage_times+=("$(stage_line "$running_stage" "$((SECONDS - running_since))" "FAILED")")
  fi
  echo
  printf '%-22s %7s\n' "stage" "m:ss"
  printf '%s\n' "${stage_times[@]}"
  stage_line "total" "$SECONDS" ""
  echo
}
trap print_stage_times EXIT

stage "dependencies" scripts/install-test-deps.sh

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

build_and_test() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DRIVAZIVOV_TESTS=ON "$@" >/dev/null
  cmake --build "$dir" -j"$(nproc)"
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j2 --timeout 300
}

stage "release" build_and_test build/release -DCMAKE_BUILD_TYPE=Release
stage "asan+ubsan" build_and_test build/asan -DCMAKE_BUILD_TYPE=Debug -DRIVAZIVOV_SANITIZE=address,undefined
stage "tsan" build_and_test build/tsan -DCMAKE_BUILD_TYPE=Debug -DRIVAZIVOV_SANITIZE=thread
# The end-to-end benchmark with a small count and without the gammu
# comparison (bench/e2e_bench.sh run by hand installs and runs gammu): its
# figures go into the CI log; it fails only when something does not run,
# never on a missed target.
stage "benchmark" bench/e2e_bench.sh 3 0

# Memcheck on whole runs of the release build against the phone simulator.
stage "valgrind" scripts/valgrind-send.sh build/release

# Sends with random phone faults, two ports at a time: a small count here.
stage "soak" bench/soak.sh 20

# Each fuzz target for a minute, after replaying its regression cases.
stage "fuzzing" scripts/fuzz.sh

# The Debian package: lintian, its contents, the unpacked command sending
# through the packaged simulator, its man pages.
stage "package" scripts/test-package.sh

# Static builds for x86_64, aarch64, armhf and mipsel, packed, each run
# against the phone simulator (under qemu-user for the other machines).
stage "static builds" scripts/test-static.sh

# The same sources built for Windows, end to end under Wine.
stage "windows" scripts/test-windows.sh

echo "all tests passed"
