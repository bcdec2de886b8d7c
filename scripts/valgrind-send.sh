#!/usr/bin/env bash
# Memcheck on whole runs of the command, release build, against phone-sim:
# one send of a two-part UCS2 message, and one run whose phone hangs up
# (the receive thread's failure path). Any memory error or leak fails.
#   scripts/valgrind-send.sh [build folder, default build/release]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/phone-sim.sh
build=${1:-build/release}

scripts/install-deps.sh valgrind
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target rivazivov phone-sim >/dev/null

work=$(mktemp -d)
trap 'stop_phone_sims; rm -rf "$work"' EXIT
cp "$build/app/rivazivov" "$work/"

# run_under_memcheck EXPECTED_EXIT TEXT [phone-sim options]
run_under_memcheck() {
  local expected=$1 text=$2; shift 2
  local port code=0
  start_phone_sim port "$build/sim/phone-sim" --quiet "$@" 2>"$work/sim.err"
  valgrind --quiet --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect,possible \
    "$work/rivazivov" "$port" 79210000000 "$text" ru >"$work/out.txt" 2>&1 || code=$?
  stop_phone_sim || true
  if [ "$code" -ne "$expected" ]; then
    cat "$work/out.txt"
    echo "valgrind: exit code $code, expected $expected (99: memcheck found errors)" >&2
    exit 1
  fi
}

run_under_memcheck 0 "$(printf 'Привет, %.0s' $(seq 15))"
run_under_memcheck 5 "Hi" --fault cmgf:hangup
echo "valgrind: clean"
