#!/usr/bin/env bash
# Installs what the Windows build and its tests need, if missing: the
# MinGW-w64 cross compiler (posix thread model, for std::thread) and Wine to
# run the result. About 1.3 GB on a fresh Debian 12.
set -euo pipefail

packages=(g++-mingw-w64-x86-64-posix wine64 wine gcc locales)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
