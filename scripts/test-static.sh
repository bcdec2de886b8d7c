#!/usr/bin/env bash
# Tests the static builds for routers and small boards: builds and packs each
# machine's rivazivov (scripts/build-static.sh), unpacks every package and
# runs what it holds, under qemu-user for the other machines:
# - rows of the end-to-end tables (tests/app, the host's app_tests, the same
#   tables the Linux and Windows builds run) with RIVAZIVOV_TEST_EXE naming
#   the package's rivazivov and RIVAZIVOV_TEST_RUNNER its qemu, the tests in
#   an empty environment;
# - among them Board.*: the package's own phone simulator and rivazivov
#   together, as on a board, every system call of the send traced by qemu
#   (RIVAZIVOV_TEST_BOARD, RIVAZIVOV_TEST_TRACER);
# - the start-up time (under qemu for the other machines).
#   scripts/test-static.sh [x86_64|aarch64|armhf|mipsel]...
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
started=$SECONDS

arches=("$@")
((${#arches[@]})) || arches=(x86_64 aarch64 armhf mipsel)
scripts/install-test-deps.sh
scripts/build-static.sh "${arches[@]}"

# The end-to-end tests, built for this machine (the test command's optimised
# tree unless RIVAZIVOV_HOST_BUILD names another).
host=${RIVAZIVOV_HOST_BUILD:-build/release}
# With the tests, whatever configured the tree last (the demo leaves them out).
build_type=(-DCMAKE_BUILD_TYPE=Release)
[ -f "$host/CMakeCache.txt" ] && build_type=()
cmake -S . -B "$host" "${build_type[@]}" -DRIVAZIVOV_TESTS=ON >/dev/null
cmake --build "$host" -j2 --target app_tests >/dev/null
app_tests=$root/$host/tests/app/app_tests

version=$(sed -nE 's/^project\(rivazivov VERSION ([^ )]+).*/\1/p' CMakeLists.txt)

# Rows of the end-to-end tables that run against each build: a send in each
# coding (the phone's bytes, the log, the console), the phone's refusal, the
# usage screens, --version, where the log goes.
e2e_rows=(
  "SendRun.SevenBitMessageIsFourWritesAndFourLines"
  "SendRun.Ucs2MessageIsFiveWritesWithTheCharacterSetThird"
  "*/ErrorReply.*/UnknownCode"
  "*/UsageScreens.*"
  "VersionLine.*"
  "*/LogFolder.*/NamesAFolder"
  "Board.*"
)
for row in "${e2e_rows[@]}"; do
  "$app_tests" --gtest_list_tests --gtest_filter="$row" | grep -q '^  ' || { echo "no test is $row" >&2; exit 1; }
done
e2e_filter=$(IFS=:; echo "${e2e_rows[*]}")

qemu_for() {
  case $1 in
    x86_64) echo qemu-x86_64-static ;;
    aarch64) echo qemu-aarch64-static ;;
    armhf) echo qemu-arm-static ;;
    mipsel) echo qemu-mipsel-static ;;
  esac
}

declare -A package qemu
for arch in "${arches[@]}"; do
  unpacked=$root/build/static/test/$arch
  rm -rf "$unpacked" && mkdir -p "$unpacked"
  tar -C "$unpacked" -xzf build/static/rivazivov-"${version:-0.0.0}"-linux-"$arch".tar.gz
  package[$arch]=$(echo "$unpacked"/rivazivov-*)
  qemu[$arch]=$(command -v "$(qemu_for "$arch")")
done

# runner_for ARCH: the command line that runs its programs here, in runner:
# qemu for another machine's, nothing for this machine's own (qemu then only
# traces it).
runner_for() {
  runner=()
  [ "$1" == x86_64 ] || runner=("${qemu[$1]}")
}

# Every machine's rows side by side (they mostly wait on the phone); each
# machine's outcome is its test program's.
declare -A rows_pid
stop_all() {
  local pid
  for pid in "${rows_pid[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap stop_all EXIT
for arch in "${arches[@]}"; do
  runner_for "$arch"
  echo "=== $arch: $(file -b "${package[$arch]}/rivazivov" | cut -d, -f1-2)"
  env -i RIVAZIVOV_TEST_EXE="${package[$arch]}/rivazivov" RIVAZIVOV_TEST_RUNNER="${runner[*]}" \
    RIVAZIVOV_TEST_BOARD="${package[$arch]}" RIVAZIVOV_TEST_TRACER="${qemu[$arch]}" \
    "$app_tests" --gtest_filter="$e2e_filter" --gtest_brief=1 >"$root/build/static/test/$arch/rows.log" 2>&1 &
  rows_pid[$arch]=$!
done

failed=()
for arch in "${arches[@]}"; do
  if wait "${rows_pid[$arch]}"; then
    echo "  ok: $arch"
  else
    failed+=("$arch")
    echo "  FAIL: $arch"
    sed 's/^/    /' "$root/build/static/test/$arch/rows.log"
  fi
  unset "rows_pid[$arch]"
done

# Start-up: --version, ten times, once nothing else runs.
for arch in "${arches[@]}"; do
  runner_for "$arch"
  start=$(date +%s%N)
  for _ in $(seq 10); do
    env -i "${runner[@]}" "${package[$arch]}/rivazivov" --version </dev/null >/dev/null
  done
  echo "$arch start-up (--version): $((($(date +%s%N) - start) / 10000000)) ms a run${runner:+ under qemu}"
done

echo
echo "static builds: $((${#arches[@]} - ${#failed[@]})) passed, ${#failed[@]} failed${failed:+ (${failed[*]})} ($((SECONDS - started)) s)"
((${#failed[@]} == 0))
