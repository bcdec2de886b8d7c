#!/bin/sh
# Zabbix media type "Script" that sends an alert as an SMS with rivazivov.
#
# Install: copy to the server's AlertScriptsPath (zabbix_server.conf;
# /usr/lib/zabbix/alertscripts on Debian), chmod 755, and add the zabbix
# user to the group that may open the modem (usermod -aG dialout zabbix).
# Media type: Type Script, Script name zabbix-rivazivov-sms.sh, Script
# parameters, in this order: {ALERT.SENDTO}, {ALERT.SUBJECT},
# {ALERT.MESSAGE}. A user's media "Send to" is the phone number in
# international form (+79210000000).
#
# Zabbix ends a script after its Timeout (30 s by default): --deadline 25
# ends the run by itself before that, the wait for other runs on the port
# and every wait for the phone included, with an honest code. A failed send
# exits non-zero, and Zabbix tries again (the media type's Attempts).
# Where a burst of alerts meets a slow modem, --spool instead of
# --deadline 25 returns at once and sends each in turn (see the README).
port=${RIVAZIVOV_PORT:-/dev/ttyUSB0}
sendto=$1
subject=$2
message=$3
exec rivazivov --deadline 25 "$port" "$sendto" "$subject
$message"
