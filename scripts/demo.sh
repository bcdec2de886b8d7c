#!/usr/bin/env bash
# Builds rivazivov and sends two messages with it: through the modem given as
# the first argument (for example /dev/ttyUSB0) with the recipient's number as
# the second, or, with no modem given, each through a phone simulator of its
# own (a simulated phone serves one run).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DRIVAZIVOV_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)" --target rivazivov phone-sim >/dev/null

run_dir=$(mktemp -d)
sim_pid=
trap 'if [ -n "$sim_pid" ]; then kill "$sim_pid" 2>/dev/null || true; fi; rm -rf "$run_dir"' EXIT
cp build/release/app/rivazivov "$run_dir/"

modem=${1:-}
number=${2:-79210000000}

# start_sim: a phone simulator in the background; its port in $port.
start_sim() {
  build/release/sim/phone-sim >"$run_dir/sim.out" 2>&1 &
  sim_pid=$!
  for _ in $(seq 50); do [ -s "$run_dir/sim.out" ] && break; sleep 0.1; done
  port=$(head -n 1 "$run_dir/sim.out")
}

stop_sim() {
  kill "$sim_pid"
  wait "$sim_pid" || true
  sim_pid=
  echo "What the phone simulator received and delivered:"
  tail -n +2 "$run_dir/sim.out"
}

send() {
  port=$modem
  [ -n "$modem" ] || start_sim
  echo; echo "\$ rivazivov $port $number $*"
  set +e; "$run_dir/rivazivov" "$port" "$number" "$@" </dev/null; local rc=$?; set -e
  echo "exit code $rc"
  [ -n "$modem" ] || stop_sim
}
[ -n "$modem" ] || echo "No modem given: each message goes through a phone simulator of its own"
send "Hello"
send "Привет" ru

echo; echo "Log file ($(ls "$run_dir"/*.txt)), converted from code page 1251:"
iconv -f CP1251 -t UTF-8 "$run_dir"/*.txt
