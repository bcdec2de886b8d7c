#!/usr/bin/env bash
# Installs the Debian packages that building the command and the phone
# simulator needs, if missing, and any further packages named as arguments.
# The tests' own needs: scripts/install-test-deps.sh.
set -euo pipefail

packages=(cmake g++ make)
missing=()
for p in "${packages[@]}" "$@"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
