#!/usr/bin/env bash
# Builds everything and runs every test: an optimised build, then the same
# suite under AddressSanitizer+UndefinedBehaviorSanitizer and under
# ThreadSanitizer; then the end-to-end benchmark, memcheck, a short soak and
# the fuzzers; the Debian package; last the Windows build under Wine. Any
# failure or sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-test-deps.sh

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

build_and_test() {
  local dir=$1; shift
  echo "=== $dir"
  cmake -S . -B "$dir" -DRIVAZIVOV_TESTS=ON "$@" >/dev/null
  cmake --build "$dir" -j"$(nproc)"
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j2 --timeout 300
}

build_and_test build/release -DCMAKE_BUILD_TYPE=Release
build_and_test build/asan -DCMAKE_BUILD_TYPE=Debug -DRIVAZIVOV_SANITIZE=address,undefined
build_and_test build/tsan -DCMAKE_BUILD_TYPE=Debug -DRIVAZIVOV_SANITIZE=thread
# The end-to-end benchmark with a small count: its figures go into the CI log;
# it fails only when something does not run, never on a missed target.
echo "=== end-to-end benchmark"
bench/e2e_bench.sh 3

# Memcheck on whole runs of the release build against the phone simulator.
echo "=== valgrind"
scripts/valgrind-send.sh build/release

# Sends with random phone faults, two ports at a time: a small count here.
echo "=== soak"
bench/soak.sh 20

# Each fuzz target for a minute, after replaying its regression cases.
echo "=== fuzzing"
scripts/fuzz.sh

# The Debian package: lintian, its contents, the unpacked command sending
# through the packaged simulator, its man pages.
echo "=== package"
scripts/test-package.sh

# The same sources built for Windows, end to end under Wine.
echo "=== windows"
scripts/test-windows.sh

echo "all tests passed"
