#!/usr/bin/env bash
# Tests the static builds for routers and small boards: builds and packs each
# machine's rivazivov (scripts/build-static.sh), unpacks every package and
# runs what it holds with an empty environment, under qemu-user for the
# other machines:
# - rows of the end-to-end tests (7-bit send, UCS2 send, a refusing phone,
#   the usage screens) with the phone simulator on a pseudo-terminal, each
#   checking exit code, log lines and the bytes the phone received;
# - --version;
# - a send to the phone-sim command on a pty, traced by qemu: the run looks
#   up no locale, no converter module, no library and nothing under /etc
#   (the time zone file aside: without it the log's times are UTC);
# - the package's own phone simulator and rivazivov together, as on a board,
#   the log in the folder RIVAZIVOV_LOG_DIR names;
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

# The end-to-end tests and the phone simulator, built for this machine (the
# test command's optimised tree unless RIVAZIVOV_HOST_BUILD names another).
host=${RIVAZIVOV_HOST_BUILD:-build/release}
[ -f "$host/CMakeCache.txt" ] || cmake -S . -B "$host" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$host" -j2 --target app_tests phone-sim >/dev/null
app_tests=$root/$host/tests/app/app_tests
phone_sim=$root/$host/sim/phone-sim

version=$(sed -nE 's/^project\(rivazivov VERSION ([^ )]+).*/\1/p' CMakeLists.txt)
number=79210000000
# "Hello" in GSM 7-bit and "Привет" in UCS2, to 79210000000, as submitted.
pdu_hello='0011000B919712000000F00000AA05C8329BFD86\x1a'
pdu_privet='0011000B919712000000F00008AA0C041F04400438043204350442\x1a'
sent_lines=("Запуск программы" "COM порт открыт. Ожидаем данных." "Посылка смс" "СМС отослана")

# Rows of the end-to-end tests that run against each build, by gtest filter.
e2e_rows=(
  "SendRun.SevenBitMessageIsFourWritesAndFourLines"
  "SendRun.Ucs2MessageIsFiveWritesWithTheCharacterSetThird"
  "*/ErrorReply.*/UnknownCode"
  "*/UsageScreens.*"
)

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
sim_pids=()
stop_sims() {
  local pid
  for pid in "${sim_pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  sim_pids=()
}
trap stop_sims EXIT

begin() { case_name=$1; case_ok=1; }
fail() { failures+=("$case_name: $*"); echo "  FAIL: $*"; case_ok=0; }
finish() {
  if ((case_ok)); then passed=$((passed + 1)); echo "  ok: $case_name"; else failed=$((failed + 1)); fi
}

# start_sim DIR SIM_COMMAND...: a phone simulator recording into DIR/record;
# sets pty.
start_sim() {
  local dir=$1; shift
  : >"$dir/record"
  "$@" --record "$dir/record" >"$dir/sim.out" 2>"$dir/sim.err" &
  sim_pids+=($!)
  for _ in $(seq 200); do
    [ -s "$dir/sim.out" ] && break
    sleep 0.05
  done
  pty=$(head -n 1 "$dir/sim.out")
  [ -n "$pty" ] || fail "the simulator did not start: $(cat "$dir/sim.err")"
}

expect_record() {
  # shellcheck disable=SC2059
  cmp -s "$1/record" <(printf "$2") || fail "the phone received $(od -c "$1/record" | head -3)"
}

expect_sent_log() {
  local actual
  actual=$(iconv -f CP1251 -t UTF-8 "$1"/*.txt | sed -E 's/^[0-9]{2}:[0-9]{2}:[0-9]{2} //')
  [ "$actual" == "$(printf '%s\n' "${sent_lines[@]}")" ] || fail "log lines:"$'\n'"$actual"
}

for arch in "${arches[@]}"; do
  qemu=$(command -v "$(qemu_for "$arch")")
  # The x86_64 build runs here as it is; qemu only traces it.
  under_qemu=("$qemu")
  [ "$arch" == x86_64 ] && under_qemu=()
  unpacked=$root/build/static/test/$arch
  rm -rf "$unpacked" && mkdir -p "$unpacked"
  tar -C "$unpacked" -xzf build/static/rivazivov-"${version:-0.0.0}"-linux-"$arch".tar.gz
  package=$(echo "$unpacked"/rivazivov-*)
  echo "=== $arch: $(file -b "$package/rivazivov" | cut -d, -f1-2)"

  begin "$arch end-to-end rows"
  for row in "${e2e_rows[@]}"; do
    set +e
    output=$(RIVAZIVOV_TEST_EXE="$package/rivazivov" RIVAZIVOV_TEST_RUNNER="/usr/bin/env -i ${under_qemu[*]}" \
      "$app_tests" --gtest_filter="$row" --gtest_brief=1 2>&1)
    rc=$?
    set -e
    ran=$(sed -nE 's/^\[==========\] ([0-9]+) tests? from .* ran\..*/\1/p' <<<"$output")
    if [ "$rc" -ne 0 ] || [ "${ran:-0}" -eq 0 ]; then
      fail "row $row (ran ${ran:-0}):"$'\n'"$output"
    fi
  done
  finish

  if [ -n "$version" ]; then
    begin "$arch --version"
    printed=$(cd "$package" && env -i "${under_qemu[@]}" ./rivazivov --version 2>&1) || fail "exit code $?"
    [ "$printed" == "rivazivov $version" ] || fail "printed \"$printed\""
    finish
  fi

  # A send with an empty environment, every system call traced.
  begin "$arch send without locales, converters or /etc"
  dir=$unpacked/traced && mkdir -p "$dir" && cp "$package/rivazivov" "$dir/"
  start_sim "$dir" "$phone_sim"
  set +e
  (cd "$dir" && env -i "$qemu" -strace ./rivazivov "$pty" "$number" Hello </dev/null >stdout 2>trace)
  rc=$?
  set -e
  stop_sims
  [ "$rc" -eq 0 ] || fail "exit code $rc"
  expect_record "$dir" "ATE0\rAT+CMGF=0\rAT+CMGS=19\r$pdu_hello"
  expect_sent_log "$dir"
  [ "$(iconv -f CP1251 -t UTF-8 "$dir"/*.txt)" == "$(cat "$dir/stdout")" ] || fail "the console does not show the log's lines in UTF-8"
  looked_up=$(grep -aoE '(open|openat|stat|statx|newfstatat|access|faccessat|readlink|readlinkat)\([^"]*"[^"]*"' "$dir/trace" |
    sed -E 's/.*"([^"]*)"$/\1/' | sort -u)
  grep -q . <<<"$looked_up" || fail "no file system call traced"
  unwanted=$(grep -E '^/(etc|usr|lib|lib64|lib32)(/|$)|locale|gconv' <<<"$looked_up" | grep -vx /etc/localtime || true)
  [ -z "$unwanted" ] || fail "looked up at run time:"$'\n'"$unwanted"
  finish

  # The package's own simulator and rivazivov, both of this machine, run
  # from the package as on a router: the log in a folder of RAM of its own.
  begin "$arch packed phone simulator and rivazivov, log in RIVAZIVOV_LOG_DIR"
  dir=$unpacked/pair && mkdir -p "$dir/log"
  start_sim "$dir" env -i "${under_qemu[@]}" "$package/rivazivov-phone-sim"
  set +e
  env -i RIVAZIVOV_LOG_DIR="$dir/log" "${under_qemu[@]}" "$package/rivazivov" "$pty" "$number" "Привет" ru \
    </dev/null >"$dir/stdout" 2>"$dir/stderr"
  rc=$?
  set -e
  stop_sims
  [ "$rc" -eq 0 ] || fail "exit code $rc: $(cat "$dir/stderr")"
  expect_record "$dir" "ATE0\rAT+CMGF=0\rAT+CSCS=UCS2\rAT+CMGS=26\r$pdu_privet"
  expect_sent_log "$dir/log"
  ! ls "$package"/*.txt >/dev/null 2>&1 || fail "a log file beside the executable"
  finish

  # Start-up: --version, ten times.
  start=$(date +%s%N)
  for _ in $(seq 10); do
    env -i "${under_qemu[@]}" "$package/rivazivov" --version </dev/null >/dev/null
  done
  echo "  start-up (--version): $((($(date +%s%N) - start) / 10000000)) ms a run${under_qemu:+ under qemu}"
done

echo
((failed == 0)) || printf '  %s\n' "${failures[@]}"
echo "static builds: $passed passed, $failed failed ($((SECONDS - started)) s)"
((failed == 0))
