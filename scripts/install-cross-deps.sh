#!/usr/bin/env bash
# Installs what the static builds for routers and small boards need, if
# missing: Debian's cross compilers for aarch64, armhf and mipsel (each brings
# its glibc and libstdc++ for static linking), qemu-user-static to run
# the results on this machine, and Ninja to build them.
set -euo pipefail
exec "$(dirname "$0")/install-deps.sh" g++-aarch64-linux-gnu g++-arm-linux-gnueabihf g++-mipsel-linux-gnu \
  qemu-user-static binutils file ninja-build
