#!/usr/bin/env bash
# Soak test: N sends in a row (default 500), two at a time, each through a
# phone simulator of its own with a randomly chosen fault; reports hangs,
# crashes, wrong exit codes, torn or lost log lines and simulators that did
# not end cleanly, and fails when any of them is found.
#
#   bench/soak.sh [N [SEED]]
# SOAK_BUILD_DIR picks the build folder (default build/release). The command
# is the test build, rivazivov-quick, whose reply time-out is 2 s.
set -euo pipefail
cd "$(dirname "$0")/.."

count=${1:-500}
build=${SOAK_BUILD_DIR:-build/release}

scripts/install-deps.sh python3
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target rivazivov-quick phone-sim >/dev/null

exec python3 bench/soak.py --count "$count" ${2:+--seed "$2"} \
  --command "$build/app/rivazivov-quick" --phone-sim "$build/sim/phone-sim"
