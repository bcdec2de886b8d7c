#!/usr/bin/env bash
# Installs what the Windows build and its tests need, if missing: the
# MinGW-w64 cross compiler (posix thread model, for std::thread) and Wine to
# run the result (about 1.3 GB on a fresh Debian 12), gcc for the test shim
# locales for the Russian locale the Wine tests use, and unzip to check the
# zip handed out.
set -euo pipefail
exec "$(dirname "$0")/install-deps.sh" g++-mingw-w64-x86-64-posix wine64 wine gcc locales unzip ninja-build
