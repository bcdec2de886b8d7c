#!/usr/bin/env bash
# Builds rivazivov and sends two messages with it: through the modem given as
# the first argument (for example /dev/ttyUSB0) with the recipient's number as
# the second, or, with no modem given, through the bundled phone simulator.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DRIVAZIVOV_TESTS=OFF >/dev/null
cmake --build build/release -j"$(nproc)" --target rivazivov phone-sim >/dev/null

run_dir=$(mktemp -d)
trap 'kill "${sim_pid:-}" 2>/dev/null || true; rm -rf "$run_dir"' EXIT
cp build/release/app/rivazivov "$run_dir/"

port=${1:-}
number=${2:-79210000000}
if [ -z "$port" ]; then
  build/release/sim/phone-sim >"$run_dir/sim.out" 2>&1 &
  sim_pid=$!
  for _ in $(seq 50); do [ -s "$run_dir/sim.out" ] && break; sleep 0.1; done
  port=$(head -n 1 "$run_dir/sim.out")
  echo "No modem given: using the phone simulator on $port"
fi

send() {
  echo; echo "\$ rivazivov $port $number $*"
  set +e; "$run_dir/rivazivov" "$port" "$number" "$@" </dev/null; local rc=$?; set -e
  echo "exit code $rc"
}
send "Hello"
send "Привет" ru

echo; echo "Log file ($(ls "$run_dir"/*.txt)), converted from code page 1251:"
iconv -f CP1251 -t UTF-8 "$run_dir"/*.txt
if [ -n "${sim_pid:-}" ]; then
  sleep 0.2
  echo; echo "What the phone simulator received and delivered:"
  tail -n +2 "$run_dir/sim.out"
fi
