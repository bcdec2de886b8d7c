#!/usr/bin/env bash
# End-to-end benchmark of a send: the real rivazivov against the phone
# simulator answering at once, N sends per case (7-bit "Hello", 70 UCS2
# characters, 400 7-bit characters in 3 parts), against gnokii and gammu on
# the same simulated phone; then the PDU builders' Google Benchmark. Targets
# are printed, not asserted: the exit code is non-zero only when something
# failed to build or run.
#
#   bench/e2e_bench.sh [N [GAMMU_N]]    N sends per case (default 20), GAMMU_N
#                                       gammu sends per case (default: N, at
#                                       most 5: gammu takes some 4 s a send;
#                                       gnokii sends N; 0 skips both peers and
#                                       installs neither)
# BENCH_BUILD_DIR picks the build folder (default build/bench, a Release tree of
# its own); a named tree keeps its settings and gains the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."

count=${1:-20}
gammu_count=${2:-$((count < 5 ? count : 5))}
build=${BENCH_BUILD_DIR:-build/bench}

# The peer is the benchmark's business alone: installed only when it runs.
peer=()
((gammu_count > 0)) && peer=(gammu gnokii-cli)
scripts/install-test-deps.sh python3 "${peer[@]}"
if [ -n "${BENCH_BUILD_DIR:-}" ]; then
  # Someone else's tree (the test command's release build): its settings
  # stay, the benchmarks are added.
  cmake -S . -B "$build" -DRIVAZIVOV_BENCH=ON >/dev/null
else
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DRIVAZIVOV_BENCH=ON -DRIVAZIVOV_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j2 --target rivazivov phone-sim pdu_bench measured_run >/dev/null

exec python3 bench/e2e_bench.py --build "$build" --count "$count" --gammu-count "$gammu_count"
