#!/usr/bin/env bash
# Tests the static builds for routers and small boards: builds and packs each
# machine's rivazivov (scripts/build-static.sh), unpacks every package and
# runs what it holds, under qemu-user for the other machines:
# - rows of the end-to-end tables (tests/app, the host's app_tests, the same
#   tables the Linux and Windows builds run) with RIVAZIVOV_TEST_EXE naming
#   the package's rivazivov and RIVAZIVOV_TEST_RUNNER its qemu, the tests in
#   an empty environment;
# - the package's own phone simulator and rivazivov together, as on a board,
#   the log in the folder RIVAZIVOV_LOG_DIR names, every system call of the
#   send traced by qemu: the run looks up no locale, no converter module, no
#   library and nothing under /etc (the time zone file aside: without it the
#   log's times are UTC);
# - the start-up time (under qemu for the other machines).
#   scripts/test-static.sh [x86_64|aarch64|armhf|mipsel]...
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
started=$SECONDS
source scripts/lib/phone-sim.sh
source scripts/lib/log-lines.sh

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
number=79210000000
port=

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

passed=0
failed=0
failures=()
begin() { case_name=$1; case_ok=1; }
fail() { failures+=("$case_name: $*"); echo "  FAIL: $*"; case_ok=0; }
finish() {
  if ((case_ok)); then passed=$((passed + 1)); echo "  ok: $case_name"; else failed=$((failed + 1)); fi
}

declare -A package under_qemu
for arch in "${arches[@]}"; do
  unpacked=$root/build/static/test/$arch
  rm -rf "$unpacked" && mkdir -p "$unpacked"
  tar -C "$unpacked" -xzf build/static/rivazivov-"${version:-0.0.0}"-linux-"$arch".tar.gz
  package[$arch]=$(echo "$unpacked"/rivazivov-*)
  # The x86_64 build runs here as it is; qemu only traces it.
  under_qemu[$arch]=$(command -v "$(qemu_for "$arch")")
  [ "$arch" == x86_64 ] && under_qemu[$arch]=
done

# runner_for ARCH: the command line that runs its programs here, in
# runner (empty for this machine's own).
runner_for() {
  runner=()
  [ -z "${under_qemu[$1]}" ] || runner=("${under_qemu[$1]}")
}

# The rows for every machine side by side: they mostly wait on the phone.
declare -A rows_pid
stop_all() {
  stop_phone_sims
  local pid
  for pid in "${rows_pid[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap stop_all EXIT
for arch in "${arches[@]}"; do
  env -i RIVAZIVOV_TEST_EXE="${package[$arch]}/rivazivov" RIVAZIVOV_TEST_RUNNER="${under_qemu[$arch]}" \
    "$app_tests" --gtest_filter="$e2e_filter" --gtest_brief=1 >"$root/build/static/test/$arch/rows.log" 2>&1 &
  rows_pid[$arch]=$!
done

for arch in "${arches[@]}"; do
  qemu=$(command -v "$(qemu_for "$arch")")
  runner_for "$arch"
  dir=$root/build/static/test/$arch/board && mkdir -p "$dir/log"
  echo "=== $arch: $(file -b "${package[$arch]}/rivazivov" | cut -d, -f1-2)"

  begin "$arch as on a board: its own phone simulator, the log in RIVAZIVOV_LOG_DIR, traced"
  start_phone_sim port env -i "${runner[@]}" "${package[$arch]}/rivazivov-phone-sim" 2>"$dir/sim.err" ||
    fail "the phone simulator did not start: $(cat "$dir/sim.err")"
  rc=0
  (cd "$dir" && env -i RIVAZIVOV_LOG_DIR="$dir/log" "$qemu" -strace "${package[$arch]}/rivazivov" "$port" "$number" \
    "Привет" ru </dev/null >"$dir/stdout" 2>"$dir/trace") || rc=$?
  stop_phone_sim
  [ "$rc" -eq 0 ] || fail "exit code $rc: $(grep -av '^[0-9]* ' "$dir/trace" | head -5)"
  grep -qx "phone: delivered to $number: Привет" "$dir/sim.err" || fail "the phone's events:"$'\n'"$(cat "$dir/sim.err")"
  [ "$(log_texts "$dir/log")" == "$log_sent_lines" ] || fail "log lines:"$'\n'"$(log_texts "$dir/log")"
  # No locale in the environment, and still the log's lines in UTF-8.
  [ "$(iconv -f CP1251 -t UTF-8 "$dir"/log/*.txt)" == "$(cat "$dir/stdout")" ] ||
    fail "the console does not show the log's lines in UTF-8"
  ! ls "${package[$arch]}"/*.txt >/dev/null 2>&1 || fail "a log file beside the executable"
  looked_up=$(grep -aoE '(open|openat|stat|statx|newfstatat|access|faccessat|readlink|readlinkat)\([^"]*"[^"]*"' "$dir/trace" |
    sed -E 's/.*"([^"]*)"$/\1/' | sort -u)
  grep -q . <<<"$looked_up" || fail "no file system call traced"
  unwanted=$(grep -E '^/(etc|usr|lib|lib64|lib32)(/|$)|locale|gconv' <<<"$looked_up" | grep -vx /etc/localtime || true)
  [ -z "$unwanted" ] || fail "looked up at run time:"$'\n'"$unwanted"
  finish

  # As a router's init script or cron sends what was spooled: the call
  # returns 0 with the message on disk (under qemu its sender cannot start
  # itself: this machine runs no foreign executable by itself), and
  # "spool --send PORT" drains it.
  begin "$arch spool: --spool, then spool --send as an init script gives it"
  start_phone_sim port env -i "${runner[@]}" "${package[$arch]}/rivazivov-phone-sim" 2>"$dir/sim.err" ||
    fail "the phone simulator did not start: $(cat "$dir/sim.err")"
  spooled=(env -i RIVAZIVOV_LOG_DIR="$dir/log" RIVAZIVOV_SPOOL_DIR="$dir/spool" "${runner[@]}" "${package[$arch]}/rivazivov")
  rc=0
  "${spooled[@]}" --spool "$port" "$number" "Spooled" </dev/null >"$dir/stdout" 2>&1 || rc=$?
  [ "$rc" -eq 0 ] || fail "--spool exit code $rc: $(cat "$dir/stdout")"
  rc=0
  "${spooled[@]}" spool --send "$port" </dev/null >>"$dir/stdout" 2>&1 || rc=$?
  [ "$rc" -eq 0 ] || fail "spool --send exit code $rc: $(cat "$dir/stdout")"
  for _ in $(seq 200); do
    grep -qx "phone: delivered to $number: Spooled" "$dir/sim.err" && break
    sleep 0.05
  done
  stop_phone_sim
  grep -qx "phone: delivered to $number: Spooled" "$dir/sim.err" || fail "the phone's events:"$'\n'"$(cat "$dir/sim.err")"
  finish
done

for arch in "${arches[@]}"; do
  begin "$arch end-to-end rows"
  wait "${rows_pid[$arch]}" || fail "$(cat "$root/build/static/test/$arch/rows.log")"
  unset "rows_pid[$arch]"
  finish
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
((failed == 0)) || printf '  %s\n' "${failures[@]}"
echo "static builds: $passed passed, $failed failed ($((SECONDS - started)) s)"
((failed == 0))
