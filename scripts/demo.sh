#!/usr/bin/env bash
# Builds rivazivov and sends two messages with it: through the modem given as
# the first argument (for example /dev/ttyUSB0) with the recipient's number as
# the second, or, with no modem given, each through a phone simulator of its
# own (a simulated phone serves one run).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/phone-sim.sh
echo "Checking the build tools (cmake, a C++ compiler)..."
scripts/install-deps.sh
echo "Configuring a release build in build/release..."
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DRIVAZIVOV_TESTS=OFF >/dev/null
echo "Building rivazivov and the phone simulator (a first build takes a few minutes)..."
# The build's own lines go to a file; each part is named as it is done
# ("Built target modem" from make, "Linking CXX static library
# modem/libmodem.a" from Ninja), and the file's end is shown if it fails.
build_log=$(mktemp)
if ! cmake --build build/release -j"$(nproc)" --target rivazivov phone-sim 2>&1 | tee "$build_log" |
  sed -unE 's/^\[[ 0-9%]*\] Built target (.*)/  built \1/p; t
            s#^\[[0-9]+/[0-9]+\] Linking CXX (static library|executable) (.*/)?(lib)?([^/]+)#  built \4#; T; s/\.a$//; p'; then
  echo "The build failed; its last lines:"
  tail -n 30 "$build_log"
  rm -f "$build_log"
  exit 1
fi
rm -f "$build_log"
echo "Built."

run_dir=$(mktemp -d)
trap 'stop_phone_sims; rm -rf "$run_dir"' EXIT
cp build/release/app/rivazivov "$run_dir/"

modem=${1:-}
number=${2:-79210000000}

start_sim() { start_phone_sim port build/release/sim/phone-sim 2>"$run_dir/sim.events"; }

stop_sim() {
  stop_phone_sim || true
  echo "What the phone simulator received and delivered:"
  cat "$run_dir/sim.events"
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
