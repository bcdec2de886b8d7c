#!/usr/bin/env bash
# The monitoring recipes of docs/recipes, run as their systems run them,
# each against a phone simulator of its own:
#   recipes_test.sh COMMAND PHONE_SIM SOURCE_DIR
# COMMAND is the rivazivov to run, PHONE_SIM the simulator. Every recipe
# must exit 0 and the phone must deliver the text it was meant to send.
set -euo pipefail
command=$1
phone_sim=$2
recipes=$3/docs/recipes
source "$3/scripts/lib/phone-sim.sh"

work=$(mktemp -d)
trap 'stop_phone_sims; rm -rf "$work"' EXIT
mkdir "$work/bin"
cp "$command" "$work/bin/rivazivov"
export RIVAZIVOV_LOG_DIR=$work
failures=0

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# check NAME EXPECTED_TEXT COMMAND...: runs COMMAND with a fresh phone's
# port in $port; the phone must deliver EXPECTED_TEXT ("\n" for a line break).
check() {
  local name=$1 expected=$2 code=0 before=$failures
  shift 2
  start_phone_sim port "$phone_sim" 2>"$work/$name.events"
  "$@" >"$work/$name.out" 2>&1 || code=$?
  stop_phone_sim || true
  if [ "$code" -ne 0 ]; then
    fail "$name: exit code $code"
    cat "$work/$name.out" >&2
  fi
  grep -qF "delivered to 79210000000: $expected" "$work/$name.events" ||
    { fail "$name: not delivered as \"$expected\""; cat "$work/$name.events" >&2; }
  [ "$failures" -ne "$before" ] || echo "ok: $name"
}

# Zabbix runs the media type's script with its parameters as arguments:
# {ALERT.SENDTO}, {ALERT.SUBJECT}, {ALERT.MESSAGE}.
zabbix() {
  PATH="$work/bin:$PATH" RIVAZIVOV_PORT=$port "$recipes/zabbix-rivazivov-sms.sh" \
    "+7 921 000-00-00" "Problem: Disk space is low" "Host web1: /var has 5% free"
}
check zabbix 'Problem: Disk space is low\nHost web1: /var has 5% free' zabbix

# Nagios expands the macros in command_line and runs it through the shell.
nagios_command() { # NAME: the command line of that command
  awk -v name="$1" '$1 == "command_name" { found = ($2 == name) }
                    found && $1 == "command_line" { sub(/^[ \t]*command_line[ \t]+/, ""); print; exit }' \
    "$recipes/nagios-rivazivov.cfg"
}
nagios() { # NAME
  local line
  line=$(nagios_command "$1")
  line=${line//\/usr\/bin\/rivazivov/$work/bin/rivazivov}
  line=${line//\/dev\/ttyUSB0/$port}
  line=${line//\$CONTACTPAGER\$/+7 (921) 000-00-00}
  line=${line//\$NOTIFICATIONTYPE\$/PROBLEM}
  line=${line//\$HOSTNAME\$/web1}
  line=${line//\$HOSTSTATE\$/DOWN}
  line=${line//\$SERVICEDESC\$/HTTP}
  line=${line//\$SERVICESTATE\$/CRITICAL}
  sh -c "$line"
}
check nagios-host "PROBLEM: web1 is DOWN" nagios notify-host-by-sms
check nagios-service "PROBLEM: HTTP on web1 is CRITICAL" nagios notify-service-by-sms

# Cron runs the command part of a cron.d line (after five time fields and
# the user) with sh, with the file's variables in the environment.
cron() {
  local line
  line=$(grep -E '^[0-9*]' "$recipes/rivazivov-backup.cron" | cut -d' ' -f7-)
  line=${line//\/usr\/local\/bin\/nightly-backup/false}
  line=${line//\/usr\/bin\/rivazivov/$work/bin/rivazivov}
  line=${line//\/dev\/ttyUSB0/$port}
  [[ $line != *%* ]] || { echo "a % in a cron line is a line break" >&2; return 1; }
  sh -c "$line"
}
check cron "Nightly backup failed on $(hostname)" cron

# systemd: the drop-in starts the template for the failed unit; its
# ExecStart with %i, %H and the Environment= variables put in.
systemd() {
  local line environment
  grep -qx 'OnFailure=rivazivov-sms@%n.service' "$recipes/rivazivov-on-failure.conf" ||
    { echo "the drop-in does not start rivazivov-sms@" >&2; return 1; }
  line=$(sed -n 's/^ExecStart=//p' "$recipes/rivazivov-sms@.service")
  environment=$(sed -n 's/^Environment=//p' "$recipes/rivazivov-sms@.service")
  [[ $environment == *RIVAZIVOV_TO=79210000000* ]] || return 1
  line=${line//%i/backup.service}
  line=${line//%H/$(hostname)}
  line=${line//\$\{RIVAZIVOV_PORT\}/$port}
  line=${line//\$\{RIVAZIVOV_TO\}/79210000000}
  line=${line//\/usr\/bin\/rivazivov/$work/bin/rivazivov}
  sh -c "$line"
}
check systemd "backup.service failed on $(hostname)" systemd

[ "$failures" -eq 0 ] || { echo "$failures recipe(s) failed" >&2; exit 1; }
