#!/usr/bin/env bash
# Builds the static Linux packages for routers and small boards: for each
# machine (x86_64, aarch64, armhf, mipsel; all four when none is named) one
# self-contained rivazivov and its phone simulator, stripped, packed with the
# man pages, README and LICENSE into
#   build/static/rivazivov-<version>-linux-<arch>.tar.gz
# Fails when a rivazivov is over its machine's budget, stripped: 1 MiB for
# the routers' machines (aarch64, armhf, mipsel), 1.25 MiB for x86_64.
#   scripts/build-static.sh [x86_64|aarch64|armhf|mipsel]...
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-cross-deps.sh

arches=("$@")
((${#arches[@]})) || arches=(x86_64 aarch64 armhf mipsel)
out=build/static
version=$(sed -nE 's/^project\(rivazivov VERSION ([^ )]+).*/\1/p' CMakeLists.txt)
version=${version:-0.0.0}

# The flash budget of a machine's rivazivov, in bytes. The aarch64 file
# grows in steps of 64 KiB: the part made read-only after the start ends on
# a 64 KiB page boundary (the largest page its kernels use).
max_size_of() {
  case $1 in
    x86_64) echo $((1280 * 1024)) ;;
    *) echo $((1024 * 1024)) ;;
  esac
}

strip_tool() {
  case $1 in
    x86_64) echo strip ;;
    aarch64) echo aarch64-linux-gnu-strip ;;
    armhf) echo arm-linux-gnueabihf-strip ;;
    mipsel) echo mipsel-linux-gnu-strip ;;
    *) echo "unknown machine: $1" >&2; return 1 ;;
  esac
}

for arch in "${arches[@]}"; do
  strip=$(strip_tool "$arch")
  tree=$out/$arch
  # Each library compiled as a few units rather than a file at a time: half
  # the compile time, the same program.
  # Ninja builds the command and the simulator side by side (make built one
  # after the other: twice the time); a tree made before keeps its generator.
  generator=()
  [ -f "$tree/CMakeCache.txt" ] || generator=(-G Ninja)
  cmake -S . -B "$tree" "${generator[@]}" --no-warn-unused-cli -DCMAKE_TOOLCHAIN_FILE="cmake/linux-static-$arch.cmake" \
    -DCMAKE_UNITY_BUILD=ON >/dev/null
  cmake --build "$tree" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-2}" --target rivazivov rivazivov-phone-sim

  name=rivazivov-$version-linux-$arch
  rm -f "$out"/rivazivov-*-linux-"$arch".tar.gz
  package=$out/package/$name
  rm -rf "$package" && mkdir -p "$package"
  "$strip" --strip-all -R .comment -o "$package/rivazivov" "$tree/app/rivazivov"
  "$strip" --strip-all -R .comment -o "$package/rivazivov-phone-sim" "$tree/sim/rivazivov-phone-sim"
  cp README.md LICENSE "$package/"
  # The manual pages with the version in their footer, as configured.
  for page in rivazivov.1 rivazivov-phone-sim.1; do
    if [ -f "$tree/versioned/$page" ]; then cp "$tree/versioned/$page" "$package/"; else cp "docs/$page" "$package/"; fi
  done
  tar -C "$out/package" --owner=0 --group=0 --numeric-owner -czf "$out/$name.tar.gz" "$name"

  size=$(stat -c %s "$package/rivazivov")
  max_size=$(max_size_of "$arch")
  printf '%-8s rivazivov %7d bytes (of %7d), rivazivov-phone-sim %7d bytes: %s\n' "$arch" "$size" "$max_size" \
    "$(stat -c %s "$package/rivazivov-phone-sim")" "$out/$name.tar.gz"
  ((size <= max_size)) || { echo "$arch: rivazivov is $size bytes, over $max_size" >&2; exit 1; }
done
