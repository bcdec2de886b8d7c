#!/usr/bin/env bash
# Memcheck on whole runs of the command, release build, against phone-sim:
# one send of a two-part UCS2 message, and one run whose phone hangs up
# (the receive thread's failure path). Any memory error or leak fails.
#   scripts/valgrind-send.sh [build folder, default build/release]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}

scripts/install-deps.sh valgrind
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target rivazivov phone-sim >/dev/null

work=$(mktemp -d)
sim_pid=
cleanup() {
  [ -z "$sim_pid" ] || kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cp "$build/app/rivazivov" "$work/"

# run_under_memcheck EXPECTED_EXIT TEXT [phone-sim options]
run_under_memcheck() {
  local expected=$1 text=$2; shift 2
  rm -f "$work/port"
  "$build/sim/phone-sim" --quiet --link "$work/port" "$@" >/dev/null 2>"$work/sim.err" &
  sim_pid=$!
  for _ in $(seq 50); do [ -e "$work/port" ] && break; sleep 0.1; done
  local code=0
  valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect,possible \
    "$work/rivazivov" "$work/port" 79210000000 "$text" ru >"$work/out.txt" 2>&1 || code=$?
  kill "$sim_pid"; wait "$sim_pid" || true; sim_pid=
  if [ "$code" -ne "$expected" ]; then
    cat "$work/out.txt"
    echo "valgrind: exit code $code, expected $expected (99: memcheck found errors)" >&2
    exit 1
  fi
}

run_under_memcheck 0 "$(printf 'Привет, %.0s' $(seq 15))"
run_under_memcheck 5 "Hi" --fault cmgf:hangup
echo "valgrind: clean"
