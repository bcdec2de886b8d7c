#!/usr/bin/env bash
# Installs what the tests need on top of the build, if missing: GoogleTest,
# Google Benchmark, clang with its libFuzzer run time, valgrind, and for the
# package checks dpkg-dev, file, lintian and man-db; locales for the
# console's codeset tests; the pinned clang-format of the format check; plus
# any packages named as arguments.
set -euo pipefail
exec "$(dirname "$0")/install-deps.sh" libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev \
  valgrind dpkg-dev file lintian man-db groff-base locales clang-format-14 "$@"
