#!/usr/bin/env bash
# Runs the Windows build (rivazivov.exe) end to end under Wine against the
# phone simulator: a Wine prefix inside build/windows, the simulator's
# pseudo-terminal mapped to COM5, and for each case the exit code, the log
# lines, the console bytes and every byte the phone received.
#
# Known limits of the test bed, handled here and not in the program: a pty
# has no modem-control lines, and Wine ends every serial event wait at once
# when it cannot read them, so Wine runs with a test-only shim preloaded
# (tests/windows/tiocm_shim.c); the Wine server is stopped before the
# simulator closes its pty.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
started=$SECONDS

scripts/install-windows-deps.sh
scripts/install-deps.sh
scripts/build-windows.sh >/dev/null

win=$root/build/windows
host=$win/host
cmake -S . -B "$host" -DCMAKE_BUILD_TYPE=Release -DRIVAZIVOV_TESTS=OFF >/dev/null
cmake --build "$host" -j2 --target phone-sim >/dev/null
phone_sim=$host/sim/phone-sim
shim=$win/tiocm_shim.so
gcc -shared -fPIC -O2 -Wall -Wextra -o "$shim" tests/windows/tiocm_shim.c -ldl

export WINEPREFIX=$win/wine WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi

# The executables run from a folder of their own: the day's log goes there.
run=$win/run
rm -rf "$run" && mkdir -p "$run"
cp "$win/app/rivazivov.exe" "$win/app/rivazivov-quick.exe" "$run/"
cases=$win/cases
rm -rf "$cases" && mkdir -p "$cases"

# Wine takes its ANSI and OEM code pages from the locale: ru_RU gives the
# 1251/866 pair of a Russian Windows, C gives 1252/437. The Russian locale is
# built here, so that Wine also reads the command line as UTF-8 in it.
russian=ru_RU.UTF-8
latin=C.UTF-8
locales=$win/locale
[ -d "$locales/$russian" ] || { mkdir -p "$locales" && localedef -i ru_RU -f UTF-8 "$locales/$russian"; }
# with_locale LOCALE COMMAND...
with_locale() {
  local locale=$1; shift
  if [ "$locale" == "$russian" ]; then
    LOCPATH=$locales LC_ALL=$locale "$@"
  else
    LC_ALL=$locale "$@"
  fi
}

passed=0
failed=0
failures=()
case_name=""
case_dir=""
sim_pids=()

stop_wine() {
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
}

stop_sim() {
  local pid
  for pid in "${sim_pids[@]}"; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  sim_pids=()
}

cleanup() {
  stop_wine
  stop_sim
  rm -f "$WINEPREFIX/dosdevices/com5" "$WINEPREFIX/dosdevices/com6"
}
trap cleanup EXIT

fail() {
  failures+=("$case_name: $*")
  echo "  FAIL: $*"
  case_ok=0
}

begin() {
  case_name=$1
  case_dir=$cases/$1
  mkdir -p "$case_dir"
  case_ok=1
  case_started=$(date +%s%N)
}

finish() {
  echo "--- $case_name: $(((($(date +%s%N) - case_started) / 1000000))) ms"
  if ((case_ok)); then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    for f in wine.err sim.err sim-b.err; do
      [ -s "$case_dir/$f" ] && { echo "  $f:"; sed 's/^/    /' "$case_dir/$f" | head -20; }
    done
  fi
}

# start_sim_on PORT TAG OPTIONS...: starts a simulator with the options,
# recording into record$TAG, and maps the COM port to its pty.
start_sim_on() {
  local port=$1 tag=$2 pty
  shift 2
  : >"$case_dir/record$tag"
  "$phone_sim" --record "$case_dir/record$tag" "$@" >"$case_dir/sim$tag.out" 2>"$case_dir/sim$tag.err" &
  sim_pids+=($!)
  for _ in $(seq 100); do
    [ -s "$case_dir/sim$tag.out" ] && break
    sleep 0.05
  done
  pty=$(head -n 1 "$case_dir/sim$tag.out")
  [ -n "$pty" ] || { fail "the simulator did not start"; return 1; }
  ln -sfn "$pty" "$WINEPREFIX/dosdevices/$port"
}
start_sim() { start_sim_on com5 "" "$@"; }

log_dir=$run
log_file() { echo "$log_dir/$(date +%d_%m_%y).txt"; }
log_lines() { local f; f=$(log_file); [ -f "$f" ] && wc -l <"$f" || echo 0; }

# wine_run LOCALE EXE ARGS...: runs the command with no input, its output
# redirected; sets rc, elapsed and new_log (the log lines this run added,
# converted to UTF-8).
wine_run() {
  local locale=$1 exe=$2; shift 2
  local before start
  before=$(log_lines)
  hours=$(date +%H)
  start=$(date +%s%N)
  set +e
  with_locale "$locale" env LD_PRELOAD="$shim" timeout 120 wine "$run/$exe" "$@" \
    <"/dev/null" >"$case_dir/stdout" 2>"$case_dir/wine.err"
  rc=$?
  set -e
  elapsed=$((($(date +%s%N) - start) / 1000000))
  hours+=" $(date +%H)"
  # Wine lets go of the pty before the simulator closes it. Runs without a
  # simulator keep the server (and the next run's start-up) warm.
  if ((${#sim_pids[@]})); then
    stop_wine
    stop_sim
  fi
  take_new_log "$before"
}

# Sets new_log: the log lines added since the log had $1 lines, in UTF-8.
take_new_log() {
  new_log=$case_dir/log.txt
  if [ -f "$(log_file)" ]; then
    tail -n +"$(($1 + 1))" "$(log_file)" >"$case_dir/log.cp1251"
  else
    : >"$case_dir/log.cp1251"
  fi
  iconv -f CP1251 -t UTF-8 "$case_dir/log.cp1251" >"$new_log"
}

expect_rc() { [ "$rc" -eq "$1" ] || fail "exit code $rc, expected $1"; }

# The phone received exactly these bytes (printf format).
expect_record() {
  # shellcheck disable=SC2059
  printf "$1" >"$case_dir/record.expected"
  cmp -s "$case_dir/record" "$case_dir/record.expected" ||
    fail "phone received $(od -c "$case_dir/record" | head -5), expected $(od -c "$case_dir/record.expected" | head -5)"
}

# The log lines of the run, without their times, are exactly these.
expect_log() {
  local expected actual
  expected=$(printf '%s\n' "$@")
  actual=$(sed -E 's/^[0-9]{2}:[0-9]{2}:[0-9]{2} //' "$new_log")
  [ "$actual" == "$expected" ] || fail "log lines:"$'\n'"$actual"$'\n'"expected:"$'\n'"$expected"
  grep -v '^$' "$new_log" | grep -vqE '^[0-9]{2}:[0-9]{2}:[0-9]{2} ' && fail "a log line without its time"
  return 0
}

expect_log_has() { grep -qF -- "$1" "$new_log" || fail "no log line with \"$1\":"$'\n'"$(cat "$new_log")"; }
expect_last_log() {
  [ "$(tail -n 1 "$new_log" | sed -E 's/^[0-9]{2}:[0-9]{2}:[0-9]{2} //')" == "$1" ] ||
    fail "last log line \"$(tail -n 1 "$new_log")\", expected \"$1\""
}

# On a Russian system the console shows exactly the log's lines in code page
# 866, as CharToOemA converts them.
expect_console_is_log_in_866() {
  iconv -f CP1251 -t CP866 "$case_dir/log.cp1251" >"$case_dir/console.expected"
  cmp -s "$case_dir/stdout" "$case_dir/console.expected" || fail "console bytes differ from the log in code page 866"
}

expect_faster_than() { ((elapsed < $1)) || fail "took ${elapsed} ms, more than $1 ms"; }

golden() {
  sed -e "s|@VERSION@|$(sed -n 's/^project(rivazivov VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)|" \
    -e "s|@COPYRIGHT@|$(setting RIVAZIVOV_COPYRIGHT)|" -e "s|@WEBSITE@|$(setting RIVAZIVOV_WEBSITE)|" \
    -e "s|@EMAIL@|$(setting RIVAZIVOV_EMAIL)|" "tests/app/golden/$1"
}
setting() { sed -n "s/^$1:STRING=//p" "$win/CMakeCache.txt"; }

number=79210000000
# "Hello" in GSM 7-bit and "Привет" in UCS2, to 79210000000, as submitted.
pdu_hello='0011000B919712000000F00000AA05C8329BFD86\x1a'
pdu_privet='0011000B919712000000F00008AA0C041F04400438043204350442\x1a'
sent_lines=("Запуск программы" "COM порт открыт. Ожидаем данных." "Посылка смс" "СМС отослана")
no_reply="Ответ на команду от порта не получен, либо произошла ошибка посылки команды"

echo "=== rivazivov.exe under Wine ($(wine --version))"

begin help-screen
for word in help HeLp --help -h /?; do
  wine_run "$russian" rivazivov.exe "$word"
  expect_rc 0
  golden help.txt | iconv -f UTF-8 -t CP866 >"$case_dir/help.expected"
  cmp -s "$case_dir/stdout" "$case_dir/help.expected" || fail "help screen ($word) differs from the golden one in code page 866"
done
[ -e "$(log_file)" ] && fail "a usage screen created a log file"
finish

# No arguments: the short usage, exit 0; a send with a wrong argument
# count: the short usage, exit 2.
begin short-usage
for args in "" "one two" "a b c d e"; do
  # shellcheck disable=SC2086
  wine_run "$russian" rivazivov.exe $args
  if [ -z "$args" ]; then expect_rc 0; else expect_rc 2; fi
  golden usage.txt | iconv -f UTF-8 -t CP866 >"$case_dir/usage.expected"
  cmp -s "$case_dir/stdout" "$case_dir/usage.expected" || fail "short usage for \"$args\" differs"
done
[ -e "$(log_file)" ] && fail "a usage screen created a log file"
finish

begin version
for word in --version -V; do
  wine_run "$russian" rivazivov.exe "$word"
  expect_rc 0
  [ "$(tr -d '\r' <"$case_dir/stdout")" == "rivazivov $(sed -n 's/^project(rivazivov VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" ] ||
    fail "$word printed \"$(cat "$case_dir/stdout")\""
done
finish

# The zip a Windows user is handed: the command, the README, the licence.
begin zip
unzip -Z1 "$(ls "$win"/rivazivov-*-windows-x64.zip)" | sed 's|^[^/]*/||' | grep -v '/$' | sort >"$case_dir/zip.list"
[ "$(cat "$case_dir/zip.list")" == "$(printf 'LICENSE.txt\nREADME.md\nrivazivov.exe')" ] ||
  fail "zip holds: $(cat "$case_dir/zip.list")"
finish

# RIVAZIVOV_LOG_DIR moves the day's file (Wine passes the variable on).
begin log-folder-variable
mkdir -p "$win/logs"
log_dir=$win/logs
export RIVAZIVOV_LOG_DIR="Z:$win/logs"
wine_run "$russian" rivazivov.exe COM77 "$number" Hello
unset RIVAZIVOV_LOG_DIR
expect_log_has "Запуск программы"
log_dir=$run
finish

# A console window (a pty for Wine's console) on a system whose ANSI code page
# is not 1251: the Cyrillic text still comes out whole, and the key wait takes
# the key typed.
begin help-on-a-console
set +e
printf 'x' | with_locale "$latin" timeout 60 script -qec "wine '$run/rivazivov.exe' help" /dev/null >"$case_dir/stdout" 2>&1
rc=$?
set -e
expect_rc 0
grep -qF "[ком порт] - номер COM порта, на который установлен телефон." <(tr -d '\r' <"$case_dir/stdout") ||
  fail "the console does not show the Cyrillic text"
finish

begin no-such-port
wine_run "$russian" rivazivov.exe COM77 "$number" Hello
expect_rc 3
expect_log_has "Открытие COM порта не успешно: COM77 Error="
grep -qE 'Error=.+' "$new_log" || fail "no system text for the failed open"
expect_last_log "Из-за ошибки COM порта программа не может быть запущена. Попробуйте перезапустить приложение."
expect_console_is_log_in_866
finish

# An executable deep in a folder tree, its path past 260 characters: the log
# is still the day's file beside it.
begin deep-folder
deep=deep/$(printf 'a%.0s' {1..100})/$(printf 'b%.0s' {1..100})/$(printf 'c%.0s' {1..60})
mkdir -p "$run/$deep"
cp "$run/rivazivov.exe" "$run/$deep/"
windows_path="Z:$run/$deep/rivazivov.exe"
((${#windows_path} > 260)) || fail "the path is only ${#windows_path} characters long"
log_dir=$run/$deep
wine_run "$russian" "$deep/rivazivov.exe" COM77 "$number" Hello
expect_rc 3
expect_log_has "Запуск программы"
expect_last_log "Из-за ошибки COM порта программа не может быть запущена. Попробуйте перезапустить приложение."
log_dir=$run
finish

begin send-7bit
start_sim
wine_run "$russian" rivazivov.exe COM5 "$number" Hello
expect_rc 0
expect_record "ATE0\rAT+CMGF=0\rAT+CMGS=19\r$pdu_hello"
expect_log "${sent_lines[@]}"
expect_console_is_log_in_866
[ "$(cd "$run" && ls -- *.txt)" == "$(date +%d_%m_%y).txt" ] || fail "log files in the executable's folder: $(ls "$run")"
[[ " $hours " == *" $(head -c 2 "$new_log") "* ]] || fail "the log's hour is not the one of the 24-hour clock ($hours)"
finish

# The Cyrillic argument arrives whole on a system whose ANSI code page is 1252;
# the second run of the day appends to the same log.
begin send-ucs2
start_sim
wine_run "$latin" rivazivov.exe COM5 "$number" "Привет" ru
expect_rc 0
expect_record "ATE0\rAT+CMGF=0\rAT+CSCS=UCS2\rAT+CMGS=26\r$pdu_privet"
expect_log "${sent_lines[@]}"
[ "$(tail -n 8 "$(log_file)" | iconv -f CP1251 -t UTF-8 | sed -E 's/^[0-9:]{8} //')" == "$(printf '%s\n' "${sent_lines[@]}" "${sent_lines[@]}")" ] ||
  fail "the day's log does not end with the lines of both sends"
finish

# Texts beyond code page 1251 come from the UTF-16 command line whole, on a
# Russian system too: GSM letters that 1251 lacks go in 7-bit, an emoji as a
# UTF-16 surrogate pair in UCS2; the phone reads back exactly what was typed.
expect_delivered() {
  grep -qxF "phone: delivered to $number: $1" "$case_dir/sim.err" ||
    fail "the phone did not read \"$1\": $(grep 'delivered' "$case_dir/sim.err")"
}

begin send-beyond-1251
start_sim
wine_run "$russian" rivazivov.exe COM5 "$number" "Straße ñ é £5 {ok}"
expect_rc 0
expect_record "ATE0\rAT+CMGF=0\rAT+CMGS=32\r0011000B919712000000F00000AA1453BA3CEC2983FAA0022850036D50EFF52605\x1a"
expect_log "${sent_lines[@]}"
expect_delivered "Straße ñ é £5 {ok}"
finish

begin send-emoji
start_sim
wine_run "$latin" rivazivov.exe COM5 "$number" "Привет 😀"
expect_rc 0
expect_record "ATE0\rAT+CMGF=0\rAT+CSCS=UCS2\rAT+CMGS=32\r0011000B919712000000F00008AA12041F044004380432043504420020D83DDE00\x1a"
expect_log "${sent_lines[@]}"
expect_delivered "Привет 😀"
finish

# Two runs at once on two ports, one of them held up by its phone for three
# seconds: both open the day's log and every line of both lands in it whole.
begin two-runs-at-once
start_sim_on com5 "" --fault pdu:late:3000
start_sim_on com6 -b
before=$(log_lines)
with_locale "$russian" env LD_PRELOAD="$shim" timeout 120 wine "$run/rivazivov.exe" COM5 "$number" Hello \
  </dev/null >"$case_dir/stdout" 2>"$case_dir/wine.err" &
slow=$!
sleep 0.5
set +e
with_locale "$russian" env LD_PRELOAD="$shim" timeout 120 wine "$run/rivazivov.exe" COM6 "$number" "Привет" ru \
  </dev/null >"$case_dir/stdout-b" 2>>"$case_dir/wine.err"
rc_fast=$?
wait "$slow"
rc=$?
set -e
stop_wine
stop_sim
take_new_log "$before"
expect_rc 0
[ "$rc_fast" -eq 0 ] || fail "exit code $rc_fast of the second run"
expect_record "ATE0\rAT+CMGF=0\rAT+CMGS=19\r$pdu_hello"
cmp -s "$case_dir/record-b" <(printf "ATE0\rAT+CMGF=0\rAT+CSCS=UCS2\rAT+CMGS=26\r$pdu_privet") ||
  fail "the second phone received other bytes"
[ "$(sed -E 's/^[0-9]{2}:[0-9]{2}:[0-9]{2} //' "$new_log" | sort)" == "$(printf '%s\n' "${sent_lines[@]}" "${sent_lines[@]}" | sort)" ] ||
  fail "log lines of the two runs:"$'\n'"$(cat "$new_log")"
grep -q "Не удалось" <(iconv -f CP866 -t UTF-8 "$case_dir/stdout" "$case_dir/stdout-b") && fail "a run could not open the log"
# Both had the file open at once: both starts come before the first end.
starts_first=$(grep -n -e "Запуск программы" -e "СМС отослана" "$new_log" | head -n 2 | grep -c "Запуск программы")
[ "$starts_first" -eq 2 ] || fail "the two runs did not overlap"
finish

begin error-at-cmgf
start_sim --fault cmgf:error
wine_run "$russian" rivazivov.exe COM5 "$number" Hello
expect_rc 4
expect_record 'ATE0\rAT+CMGF=0\r'
expect_log_has "Ответ телефона: ERROR"
expect_last_log "$no_reply"
expect_console_is_log_in_866
finish

begin split-reply
start_sim --fault pdu:split:300 --fault cmgs:split:300
wine_run "$russian" rivazivov.exe COM5 "$number" Hello
expect_rc 0
expect_record "ATE0\rAT+CMGF=0\rAT+CMGS=19\r$pdu_hello"
expect_log "${sent_lines[@]}"
finish

begin silent-phone
start_sim --fault ate0:silence
wine_run "$russian" rivazivov-quick.exe COM5 "$number" Hello
expect_rc 5
# A silent first command may be a phone left in text entry: ESC, and again.
expect_record 'ATE0\r\x1bATE0\r'
expect_log_has "Телефон не ответил за 2 с"
expect_last_log "$no_reply"
expect_faster_than 15000
finish

# The phone goes away at AT+CMGS: the port failure is logged once and the
# run ends at once, long before the 60-second reply time-out.
begin hang-up
start_sim --fault cmgs:hangup
wine_run "$russian" rivazivov.exe COM5 "$number" Hello
expect_rc 5
expect_record 'ATE0\rAT+CMGF=0\rAT+CMGS=19\r'
[ "$(grep -c "Ошибка чтения из COM порта=" "$new_log")" -eq 1 ] || fail "port failure not logged exactly once:"$'\n'"$(cat "$new_log")"
expect_last_log "$no_reply"
expect_faster_than 20000
finish

# The phone read as lines: the rows of the reply table that need no signal.
# reply_case NAME RC RECORD LAST-LOG-LINE SIM-OPTIONS...: a run of the quick
# build against a phone with the options.
reply_case() {
  local name=$1 want_rc=$2 record=$3 last=$4
  shift 4
  begin "reply-$name"
  start_sim "$@"
  wine_run "$russian" rivazivov-quick.exe COM5 "$number" Hello
  expect_rc "$want_rc"
  expect_record "$record"
  expect_last_log "$last"
  finish
}
hello_writes="ATE0\rAT+CMGF=0\rAT+CMGS=19\r$pdu_hello"
reply_case ok-in-unsolicited-lines 0 "$hello_writes" "СМС отослана" \
  --fault 'any:unsolicited:+CLIP: "OKSANA",145'
reply_case error-in-trailing-lines 0 "$hello_writes" "СМС отослана" \
  --fault 'any:trailing:+CUSD: 0,"ERROR 17",15'
reply_case prompt-in-unsolicited-lines 0 "$hello_writes" "СМС отослана" \
  --fault 'any:unsolicited:+CUSD: 0,"> 1 Balance",15'
reply_case ok-instead-of-prompt 4 'ATE0\rAT+CMGF=0\rAT+CMGS=19\r\x1b' "$no_reply" \
  --fault 'cmgs:reply:\r\nOK\r\n'
reply_case error-in-the-read-of-the-prompt 4 'ATE0\rAT+CMGF=0\rAT+CMGS=19\r\x1b' "$no_reply" \
  --fault 'cmgs:reply:\r\n+CMS ERROR: 304\r\n\r\n> '
reply_case reference-without-ok 0 "$hello_writes" "СМС отослана" --fault 'pdu:reply:\r\n+CMGS: 1\r\n'
reply_case stale-replies-at-open 0 "$hello_writes" "СМС отослана" --stale '\r\nOK\r\n\r\n> \r\n+CMS ERROR: 500\r\n'
reply_case phone-left-in-text-entry 0 "ATE0\r\x1b$hello_writes" "СМС отослана" --in-text-entry
reply_case echo-kept-on 0 "$hello_writes" "СМС отослана" --fault ate0:keepecho
reply_case silent-pdu-result 5 "$hello_writes\x1b" "$no_reply" --fault pdu:silence

# Ctrl+C while the phone is asked for the message prompt: Wine turns SIGINT
# into the console's Ctrl+C event. The run ends at once, long before its
# 60-second time-out, with ESC for the text entry it had begun, one line and
# exit code 130. (Wine ends the process itself on SIGTERM and SIGHUP, and has
# no way here to send Ctrl+Break or close a console window.)
begin ctrl-c
start_sim --fault cmgs:silence
before=$(log_lines)
# Started directly (not through with_locale), so that $! is Wine's own process.
LOCPATH=$locales LC_ALL=$russian LD_PRELOAD="$shim" wine "$run/rivazivov.exe" COM5 "$number" Hello \
  </dev/null >"$case_dir/stdout" 2>"$case_dir/wine.err" &
sender=$!
for _ in $(seq 300); do
  grep -q "AT+CMGS=19" "$case_dir/record" 2>/dev/null && break
  sleep 0.1
done
sleep 0.5
start=$(date +%s%N)
kill -INT "$sender"
set +e
for _ in $(seq 200); do
  kill -0 "$sender" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$sender" 2>/dev/null && kill -KILL "$sender"
wait "$sender"
rc=$?
set -e
elapsed=$((($(date +%s%N) - start) / 1000000))
stop_wine
stop_sim
take_new_log "$before"
expect_rc 130
expect_record 'ATE0\rAT+CMGF=0\rAT+CMGS=19\r\x1b'
expect_last_log "Программа прервана нажатием Ctrl+C"
expect_faster_than 10000
finish

begin bad-number
start_sim
wine_run "$russian" rivazivov.exe COM5 "+7 921" Hello
expect_rc 2
expect_record ''
expect_last_log 'Неверный номер получателя: "+7 921". Номер должен состоять только из цифр, без знака + и пробелов'
finish

# rivazivov ports COM5: the phone hears only questions that change nothing,
# the verdict comes out in code page 866 with the port to use, and nothing
# is logged; a SIM that wants its PIN makes the exit code 3.
expect_console_has() {
  iconv -f CP866 -t UTF-8 "$case_dir/stdout" | tr -d '\r' | grep -qF -- "$1" ||
    fail "no console line with \"$1\":"$'\n'"$(iconv -f CP866 -t UTF-8 "$case_dir/stdout")"
}
begin ports
start_sim
wine_run "$russian" rivazivov.exe ports COM5
expect_rc 0
expect_record 'AT\rAT+CGMI\rAT+CGMM\rAT+CPIN?\rAT+CREG?\rAT+CSQ\rAT+CSCA?\r'
expect_console_has "    итог: готов к отправке"
expect_console_has "Порт для отправки: COM5"
[ -s "$new_log" ] && fail "the ports command wrote to the log"
start_sim --sim "SIM PIN" --registration 0
wine_run "$russian" rivazivov.exe PORTS COM5
expect_rc 3
expect_console_has "    итог: SIM-карта ждёт PIN-код"
expect_console_has "Готового к отправке порта нет."
finish

echo
((failed == 0)) || printf '  %s\n' "${failures[@]}"
echo "windows: $passed passed, $failed failed ($((SECONDS - started)) s)"
((failed == 0))
