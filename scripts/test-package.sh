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
LIST
diff -u "$work/expected" "$work/contents" || fail "contents differ from the expected list"
dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -qx './postinst' || fail "no postinst to set up the log folder"
grep -q "MIT\|Expat" <(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/rivazivov/copyright) ||
  fail "no licence in the copyright file"

root=$work/root
dpkg-deb -x "$deb" "$root"
command=$root/usr/bin/rivazivov

echo "--- the log folder"
# The postinst run on a folder of our own: root:dialout, set-group-ID and
# sticky (members log there, none removes another's day file).
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./postinst |
  sed "s|/var/log/rivazivov|$work/varlog|" >"$work/postinst"
if [ "$(id -u)" -eq 0 ] && getent group dialout >/dev/null; then
  mkdir "$work/bin"
  printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-statoverride" && chmod +x "$work/bin/dpkg-statoverride"
  PATH=$work/bin:$PATH sh "$work/postinst" configure
  [ "$(stat -c '%a %U %G' "$work/varlog")" == "3775 root dialout" ] ||
    fail "the postinst leaves the log folder $(stat -c '%a %U %G' "$work/varlog")"
else
  grep -q 'chmod 3775' "$work/postinst" || fail "the postinst does not make the log folder 3775"
  echo "(the postinst not run: needs root and the group dialout)"
fi
# The age rule: day files older than 90 days go, newer ones and the folder's
# mode stay.
rule=$root/usr/lib/tmpfiles.d/rivazivov.conf
grep -qx 'e /var/log/rivazivov - - - m:90d' "$rule" || fail "no 90-day age rule for the log folder: $(cat "$rule")"
if command -v systemd-tmpfiles >/dev/null; then
  mkdir -p "$work/aged"
  touch -d '91 days ago' "$work/aged/01_01_20.txt"
  touch -d '89 days ago' "$work/aged/02_03_20.txt"
  chmod 3775 "$work/aged"
  sed "s|/var/log/rivazivov|$work/aged|" "$rule" >"$work/aged.conf"
  systemd-tmpfiles --clean "$work/aged.conf" 2>&1 | grep -v 'Failed to' || true
  [ "$(ls "$work/aged")" == "02_03_20.txt" ] || fail "the age rule leaves: $(ls "$work/aged" | tr '\n' ' ')"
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
