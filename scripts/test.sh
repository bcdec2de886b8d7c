#!/usr/bin/env bash
# Builds everything and runs every test: an optimised build, the same suite
# under AddressSanitizer+UndefinedBehaviorSanitizer and under
# ThreadSanitizer; the end-to-end benchmark with a small count, memcheck, a
# short soak and the fuzzers; the Debian package; the static builds for
# routers and small boards under qemu-user; the Windows build under Wine.
# Any failure or sanitizer report fails the run.
#
# Two lanes share the machine: the builds, one after another at the lowest
# CPU priority, and beside them the tests, each starting once what it needs
# is built. The tests mostly wait on the phone, and at normal priority a
# build beside them does not delay their replies.
# Each stage's wall time is printed at the end, also when one fails.
set -euo pipefail
cd "$(dirname "$0")/.."

stages=build/stages
rm -rf "$stages" && mkdir -p "$stages"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

# stage LANE NAME COMMAND...: runs a stage, its time kept in the lane's list
# and its output shown whole when it ends, so that the lanes' outputs do not
# mix.
stage() {
  local lane=$1 name=$2; shift 2
  local since=$SECONDS log=$stages/${name//[^a-z0-9]/-}.log code=0
  echo "$name" >"$stages/$lane.running"
  "$@" >"$log" 2>&1 || code=$?
  flock "$stages/output.lock" bash -c 'echo "=== $1 ($2)"; cat "$3"' - "$name" "$lane" "$log"
  ((code == 0)) || return "$code"
  printf '%-22s %4d:%02d %s\n' "$name" "$(((SECONDS - since) / 60))" "$(((SECONDS - since) % 60))" "$lane" \
    >>"$stages/times"
  rm -f "$stages/$lane.running"
}

print_stage_times() {
  local lane
  for lane in builds tests; do
    [ -f "$stages/$lane.running" ] && printf '%-22s %9s %s\n' "$(cat "$stages/$lane.running")" "FAILED" "$lane" \
      >>"$stages/times"
  done
  echo
  printf '%-22s %7s %s\n' "stage" "m:ss" "lane"
  cat "$stages/times" 2>/dev/null || true
  printf '%-22s %4d:%02d\n' "total" "$((SECONDS / 60))" "$((SECONDS % 60))"
}

# The build lane. Each library is compiled as a few units rather than a file
# at a time (the test programs stay file by file, GoogleTest's header
# precompiled): a third less compile time, the same program as the packages.
export CMAKE_BUILD_PARALLEL_LEVEL=2
build_tree() {
  local dir=$1; shift
  local generator=()
  [ -f "$dir/CMakeCache.txt" ] || generator=(-G Ninja)
  cmake -S . -B "$dir" "${generator[@]}" -DRIVAZIVOV_TESTS=ON -DCMAKE_UNITY_BUILD=ON "$@" >/dev/null &&
    nice -n 19 cmake --build "$dir" -j"$CMAKE_BUILD_PARALLEL_LEVEL"
}

# The test lane.
after() {
  until [ -f "$stages/$1.built" ]; do sleep 1; done
}
run_suite() {
  local dir=$1 jobs=$2
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j"$jobs" --timeout 300
}
test_lane() {
  stage tests "format" scripts/check-format.sh
  after release
  # The tests mostly wait on the phone: twelve at once keep two cores busy
  # without starving any of them.
  stage tests "release tests" run_suite build/release 12
  # With a small count and without the gammu comparison (bench/e2e_bench.sh
  # run by hand installs and runs gammu): the figures go into the CI log; it
  # fails only when something does not run, never on a missed target.
  stage tests "benchmark" env BENCH_BUILD_DIR=build/release bench/e2e_bench.sh 3 0
  stage tests "valgrind" scripts/valgrind-send.sh build/release
  stage tests "soak" bench/soak.sh 20
  after asan
  stage tests "asan+ubsan tests" run_suite build/asan 12
  # Each target for 15 s, all at once, after its regression cases.
  stage tests "fuzzing" env FUZZ_BUILD_DIR=build/asan nice -n 10 scripts/fuzz.sh 15
  after tsan
  stage tests "tsan tests" run_suite build/tsan 12
  after windows
  stage tests "windows tests" scripts/test-windows.sh
  after static
  stage tests "static tests" scripts/test-static.sh
  after package
  stage tests "package tests" env RIVAZIVOV_DEB="$(ls "$PWD"/build/deb/rivazivov_*.deb)" scripts/test-package.sh
}

lane=
stop_lane() {
  [ -z "$lane" ] || kill -- -"$lane" 2>/dev/null || true
}
finish() {
  local code=$?
  stop_lane
  print_stage_times
  exit "$code"
}
trap finish EXIT

# Everything any stage installs, installed once before the lanes start.
dependencies() {
  scripts/install-test-deps.sh ninja-build python3 && scripts/install-cross-deps.sh && scripts/install-windows-deps.sh
}
stage builds "dependencies" dependencies

# Ends the run as soon as the test lane has failed.
check_lane() {
  if [ -n "$lane" ] && ! kill -0 "$lane" 2>/dev/null; then
    local code=0
    wait "$lane" || code=$?
    lane=
    ((code == 0)) || exit "$code"
  fi
}
built() {
  touch "$stages/$1.built"
  check_lane
}

# The test lane in a process group of its own.
set -m
test_lane &
lane=$!
set +m

# The sanitizer builds use clang, which builds them in half the time gcc
# takes; the asan tree also carries the fuzz targets.
stage builds "release build" build_tree build/release -DCMAKE_BUILD_TYPE=Release -DRIVAZIVOV_BENCH=ON
built release
stage builds "asan+ubsan build" build_tree build/asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DRIVAZIVOV_SANITIZE=address,undefined -DRIVAZIVOV_TEST_SHARDS=16 -DRIVAZIVOV_FUZZ=ON
built asan
stage builds "tsan build" build_tree build/tsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DRIVAZIVOV_SANITIZE=thread -DRIVAZIVOV_TEST_SHARDS=16
built tsan
# The Windows build (its tests, the longest wait, go on while the rest
# builds), the static builds for x86_64, aarch64, armhf and mipsel, the
# Debian package (its tests the shortest, last); their test stages find them
# built.
stage builds "windows build" nice -n 19 scripts/build-windows.sh
built windows
stage builds "static builds" nice -n 19 scripts/build-static.sh
built static
stage builds "package build" nice -n 19 scripts/build-deb.sh
built package

wait "$lane"
lane=
echo "all tests passed"
