#!/usr/bin/env bash
# Cross-compiles rivazivov.exe (and rivazivov-quick.exe, the same command
# with a 2-second reply time-out, for the tests) into build/windows/app/,
# and packs what a Windows user is handed, rivazivov.exe with README.md,
# docs/windows.md and LICENSE.txt, into
# build/windows/rivazivov-<version>-windows-x64.zip.
# Each library is compiled as a few units rather than a file at a time
# (CMAKE_UNITY_BUILD): half the compile time, the same program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-windows-deps.sh
# Ninja builds both executables side by side; a tree made before keeps its
# generator.
generator=()
[ -f build/windows/CMakeCache.txt ] || generator=(-G Ninja)
cmake -S . -B build/windows "${generator[@]}" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
  -DCMAKE_BUILD_TYPE=Release -DRIVAZIVOV_TESTS=OFF -DCMAKE_UNITY_BUILD=ON >/dev/null
cmake --build build/windows -j"${CMAKE_BUILD_PARALLEL_LEVEL:-2}" --target rivazivov rivazivov-quick
(cd build/windows && cpack -G ZIP >/dev/null)
echo "built: build/windows/app/rivazivov.exe build/windows/app/rivazivov-quick.exe" \
  "$(ls build/windows/rivazivov-*-windows-x64.zip)"
