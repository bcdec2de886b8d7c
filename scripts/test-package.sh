#!/usr/bin/env bash
# The Debian package as a user gets it: built by scripts/build-deb.sh (or the
# one RIVAZIVOV_DEB names, already built), checked
# by lintian (an error fails, warnings are shown), its contents exactly the
# expected files, the log folder as its postinst leaves it (root:dialout,
# 3775) and its 90-day age rule at work on a folder of our own, and the
# command unpacked into a temporary root: it shows
# its version, sends through the packaged phone simulator with
# RIVAZIVOV_LOG_DIR in a temporary folder, and its man pages render without
# warnings.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/lib/phone-sim.sh
source scripts/lib/log-lines.sh
scripts/install-test-deps.sh

deb=${RIVAZIVOV_DEB:-$(scripts/build-deb.sh | tail -n 1)}
version=$(sed -n 's/^project(rivazivov VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ "$(basename "$deb")" == "rivazivov_${version}_$(dpkg --print-architecture).deb" ] ||
  { echo "package: unexpected name $deb" >&2; exit 1; }

work=$(mktemp -d)
trap 'stop_phone_sims; rm -rf "$work"' EXIT
fail() { echo "package: $*" >&2; exit 1; }

echo "--- lintian"
lintian --fail-on error --display-info "$deb" 2>&1 | grep -v '^running with root privileges' || true
lintian --fail-on error -q "$deb" >/dev/null 2>&1 || fail "lintian reports errors"

echo "--- $(basename "$deb"): $(stat -c %s "$deb") bytes"
dpkg-deb -f "$deb" Package Version Depends Installed-Size
dpkg-deb -f "$deb" Depends | grep -q libc6 || fail "no dependencies worked out"
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|; s|/$||' | sort >"$work/contents"
cat >"$work/expected" <<LIST
/usr
/usr/bin
/usr/bin/rivazivov
/usr/bin/rivazivov-phone-sim
/usr/lib
/usr/lib/systemd
/usr/lib/systemd/system
/usr/lib/systemd/system/rivazivov-spool.service
/usr/lib/tmpfiles.d
/usr/lib/tmpfiles.d/rivazivov.conf
/usr/share
/usr/share/doc
/usr/share/doc/rivazivov
/usr/share/doc/rivazivov/README.md
/usr/share/doc/rivazivov/changelog.gz
/usr/share/doc/rivazivov/copyright
/usr/share/doc/rivazivov/recipes
/usr/share/doc/rivazivov/recipes/nagios-rivazivov.cfg
/usr/share/doc/rivazivov/recipes/rivazivov-backup.cron
/usr/share/doc/rivazivov/recipes/rivazivov-on-failure.conf
/usr/share/doc/rivazivov/recipes/rivazivov-sms@.service
/usr/share/doc/rivazivov/recipes/zabbix-rivazivov-sms.sh
/usr/share/man
/usr/share/man/man1
/usr/share/man/man1/rivazivov-phone-sim.1.gz
/usr/share/man/man1/rivazivov.1.gz
/var
/var/log
/var/log/rivazivov
/var/spool
/var/spool/rivazivov
LIST
diff -u "$work/expected" "$work/contents" || fail "contents differ from the expected list"
dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -qx './postinst' || fail "no postinst to set up the log folder"
grep -q "MIT\|Expat" <(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/rivazivov/copyright) ||
  fail "no licence in the copyright file"

root=$work/root
dpkg-deb -x "$deb" "$root"
command=$root/usr/bin/rivazivov

echo "--- the log folder and the spool"
# The postinst run on folders of our own: the log folder root:dialout,
# set-group-ID and sticky (members log there, none removes another's day
# file); the spool root:dialout, set-group-ID, not sticky (each member's
# sender removes what it sent), closed to others.
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./postinst |
  sed "s|/var/log/rivazivov|$work/varlog|; s|/var/spool/rivazivov|$work/varspool|" >"$work/postinst"
grep -qx 'ExecStart=/usr/bin/rivazivov spool --send' "$root/usr/lib/systemd/system/rivazivov-spool.service" ||
  fail "the boot unit does not send the spool"
if [ "$(id -u)" -eq 0 ] && getent group dialout >/dev/null; then
  mkdir "$work/bin"
  printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-statoverride" && chmod +x "$work/bin/dpkg-statoverride"
  printf '#!/bin/sh\nexit 0\n' >"$work/bin/deb-systemd-helper" && chmod +x "$work/bin/deb-systemd-helper"
  PATH=$work/bin:$PATH sh "$work/postinst" configure
  [ "$(stat -c '%a %U %G' "$work/varlog")" == "3775 root dialout" ] ||
    fail "the postinst leaves the log folder $(stat -c '%a %U %G' "$work/varlog")"
  [ "$(stat -c '%a %U %G' "$work/varspool")" == "2770 root dialout" ] ||
    fail "the postinst leaves the spool $(stat -c '%a %U %G' "$work/varspool")"
else
  grep -q 'chmod 3775' "$work/postinst" || fail "the postinst does not make the log folder 3775"
  grep -q 'chmod 2770' "$work/postinst" || fail "the postinst does not make the spool 2770"
  echo "(the postinst not run: needs root and the group dialout)"
fi
# The age rule: day files older than 90 days go, newer ones, the records of
# refused PINs and the folder's mode stay.
rule=$root/usr/lib/tmpfiles.d/rivazivov.conf
grep -qx 'e /var/log/rivazivov - - - m:90d' "$rule" || fail "no 90-day age rule for the log folder: $(cat "$rule")"
if command -v systemd-tmpfiles >/dev/null; then
  mkdir -p "$work/aged"
  touch -d '91 days ago' "$work/aged/01_01_20.txt"
  touch -d '89 days ago' "$work/aged/02_03_20.txt"
  touch -d '91 days ago' "$work/aged/rivazivov-pin-port-ttyUSB0.refused"
  chmod 3775 "$work/aged"
  sed "s|/var/log/rivazivov|$work/aged|" "$rule" >"$work/aged.conf"
  systemd-tmpfiles --clean "$work/aged.conf" 2>&1 | grep -v 'Failed to' || true
  [ "$(ls "$work/aged" | tr '\n' ' ')" == "02_03_20.txt rivazivov-pin-port-ttyUSB0.refused " ] || fail "the age rule leaves: $(ls "$work/aged" | tr '\n' ' ')"
  [ "$(stat -c %a "$work/aged")" == 3775 ] || fail "the age rule changed the folder's mode"
fi

echo "--- the unpacked command"
[ "$("$command" --version)" == "rivazivov $version" ] || fail "--version says \"$("$command" --version)\""
# start_sim: the packaged simulator, a fresh one for each run; its port in
# $port.
port=
start_sim() {
  stop_phone_sims
  start_phone_sim port "$root/usr/bin/rivazivov-phone-sim" 2>"$work/sim.err"
}
start_sim
mkdir "$work/log"
set +e
RIVAZIVOV_LOG_DIR=$work/log "$command" "$port" 79210000000 "Hello" </dev/null >"$work/out"
rc=$?
set -e
cat "$work/out"
[ "$rc" -eq 0 ] || fail "send exit code $rc"
log=$work/log/$(date +%d_%m_%y).txt
[ -f "$log" ] || fail "no day's file in RIVAZIVOV_LOG_DIR"
iconv -f CP1251 -t UTF-8 "$log" | grep -qx "[0-9:]* $log_sms_sent" || fail "the log does not say the message went"
stop_phone_sims
grep -q "delivered to 79210000000: Hello" "$work/sim.err" || fail "the simulator did not deliver the message"
# A spooled message: the call returns at once, the sender it started sends.
start_sim
RIVAZIVOV_LOG_DIR=$work/log RIVAZIVOV_SPOOL_DIR=$work/spool "$command" --spool "$port" 79210000000 "Spooled" \
  </dev/null >"$work/out" || fail "--spool exit code $?"
for _ in $(seq 200); do
  grep -q "delivered to 79210000000: Spooled" "$work/sim.err" && break
  sleep 0.05
done
grep -q "delivered to 79210000000: Spooled" "$work/sim.err" || fail "the spooled message was not sent"
stop_phone_sims
# Two members of dialout (no names of their own, each in a group of its own
# besides) share the package's spool: a call made while the other's sender
# works leaves its message to that sender, which sends it and removes it.
if [ -d "$work/varspool" ] && [ "$(stat -c %G "$work/varspool")" == dialout ] && command -v setpriv >/dev/null; then
  echo "--- two users' messages in one spool"
  dialout=$(getent group dialout | cut -d: -f3)
  chmod 755 "$work"
  # A phone slow enough that a sender is still at work when the next call comes.
  stop_phone_sims
  start_phone_sim port "$root/usr/bin/rivazivov-phone-sim" --latency 300 2>"$work/sim.err"
  chgrp dialout "$(readlink -f "$port")" && chmod 660 "$(readlink -f "$port")"
  as_member() {
    local uid=$1
    shift
    setpriv --reuid "$uid" --regid "$uid" --groups "$dialout" -- env RIVAZIVOV_LOG_DIR="$work/varlog" \
      RIVAZIVOV_SPOOL_DIR="$work/varspool" "$command" --spool "$port" 79210000000 "$@" </dev/null >>"$work/out" ||
      fail "--spool as user $uid: exit code $?"
  }
  as_member 61001 "From A" && as_member 61002 "From B, sent by A's sender"
  as_member 61002 "From B again" && as_member 61001 "From A, sent by B's sender"
  for _ in $(seq 400); do
    [ "$(grep -c "delivered to 79210000000: From" "$work/sim.err")" -eq 4 ] && break
    sleep 0.05
  done
  [ "$(grep -c "delivered to 79210000000: From" "$work/sim.err")" -eq 4 ] ||
    fail "the members' messages were not all sent: $(grep delivered "$work/sim.err")"
  for _ in $(seq 100); do
    [ -z "$(ls "$work/varspool" | grep -v '\.lock$')" ] && break
    sleep 0.05
  done
  [ -z "$(ls "$work/varspool" | grep -v '\.lock$')" ] || fail "left in the spool: $(ls "$work/varspool")"
  ! iconv -f CP1251 -t UTF-8 "$work/varlog"/*.txt | grep "Не удалось" || fail "a member's sender failed"
  stop_phone_sims
fi
# The system log's lines, caught on a /dev/log of our own (a mount
# namespace with a /dev of its own: needs root): a direct run's outcome and
# a spooled message's, each one line with the ident, the process id, the
# port, the recipient, the parts and the code.
if [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null && command -v python3 >/dev/null; then
  echo "--- the system log's lines"
  start_sim
  mkdir -p "$work/olddev" "$work/syslog"
  cat >"$work/syslog.py" <<'PY'
import socket, sys
server = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
server.bind("/dev/log")
open(sys.argv[1] + "/ready", "w").close()
server.settimeout(20)
with open(sys.argv[1] + "/lines", "ab") as lines:
    while not lines.tell() or b"\xd0\xa1\xd0\x9c\xd0\xa1 2" not in open(sys.argv[1] + "/lines", "rb").read():
        try:
            lines.write(server.recv(65536) + b"\n")
            lines.flush()
        except socket.timeout:
            break
PY
  unshare --mount --propagation private sh -c '
    set -e
    work=$1 command=$2 port=$3
    mount --rbind /dev "$work/olddev"
    mount -t tmpfs tmpfs /dev
    for node in null zero urandom tty ptmx; do touch "/dev/$node"; mount --bind "$work/olddev/$node" "/dev/$node"; done
    mkdir /dev/pts && mount --rbind "$work/olddev/pts" /dev/pts
    python3 "$work/syslog.py" "$work/syslog" &
    for _ in $(seq 100); do [ -e "$work/syslog/ready" ] && break; sleep 0.05; done
    RIVAZIVOV_LOG_DIR=$work/log "$command" "$port" 79210000000 "Logged" </dev/null >/dev/null
    RIVAZIVOV_LOG_DIR=$work/log RIVAZIVOV_SPOOL_DIR=$work/syslog-spool "$command" --spool "$port" 79210000000       "Spooled and logged" </dev/null >/dev/null
    wait
  ' - "$work" "$command" "$port" || fail "the system log's namespace: exit code $?"
  stop_phone_sims
  lines=$(cat "$work/syslog/lines" 2>/dev/null || true)
  grep -qE "rivazivov\[[0-9]+\]: порт $port, номер 79210000000, частей 1, код 0: СМС отослана$" <<<"$lines" ||
    fail "no system log line for the direct run: $lines"
  grep -qE "rivazivov\[[0-9]+\]: СМС 2[0-9-]+: порт $port, номер 79210000000, частей 1, код 0: СМС отослана$" <<<"$lines" ||
    fail "no system log line for the spooled message: $lines"
fi
# Without the variable the log goes to the folder compiled in, which only
# the installed package creates: here it cannot be opened, and the run says
# so on a line of its own and still sends.
if [ ! -e /var/log/rivazivov ]; then
  start_sim
  set +e
  env -u RIVAZIVOV_LOG_DIR "$command" "$port" 79210000000 "Hello again" </dev/null >"$work/out"
  rc=$?
  set -e
  [ "$rc" -eq 0 ] || fail "send without RIVAZIVOV_LOG_DIR: exit code $rc"
  [ "$(head -n 1 "$work/out")" == "$log_no_log_file" ] ||
    fail "without the compiled-in folder: $(head -n 1 "$work/out")"
fi
[ "$(ls "$root/usr/bin")" == "$(printf 'rivazivov\nrivazivov-phone-sim')" ] || fail "a file appeared beside the command"

echo "--- man pages"
for page in "$root"/usr/share/man/man1/*.1.gz; do
  warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  zcat "$page" | grep -q "^\.TH .* \"rivazivov $version\"" || fail "$(basename "$page") does not carry the version"
done
echo "package: passed"
