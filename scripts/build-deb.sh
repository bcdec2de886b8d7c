#!/usr/bin/env bash
# Builds the Debian package build/deb/rivazivov_<version>_<arch>.deb: the
# command and the phone simulator (with all of Debian's hardening flags,
# bind-now included), the man pages, README, copyright and changelog, and
# the log folder /var/log/rivazivov and the spool /var/spool/rivazivov
# compiled in (group dialout, set up on installation; a systemd unit sends
# the spool at boot). Each library is compiled as a few units rather than a file
# at a time (CMAKE_UNITY_BUILD): half the compile time, the same program.
# Prints the package's path as its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
# dpkg-shlibdeps (dpkg-dev) and file work out the package's dependencies.
scripts/install-deps.sh dpkg-dev file ninja-build

build=build/deb
rm -rf "$build"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRIVAZIVOV_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr -DRIVAZIVOV_LOG_DIR=/var/log/rivazivov \
    -DRIVAZIVOV_SPOOL_DIR=/var/spool/rivazivov -DCMAKE_UNITY_BUILD=ON >/dev/null
cmake --build "$build" -j"${CMAKE_BUILD_PARALLEL_LEVEL:-2}" >/dev/null
(cd "$build" && cpack -G DEB >/dev/null)
ls "$PWD/$build"/rivazivov_*.deb
