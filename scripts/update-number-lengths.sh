#!/bin/sh
# Regenerates app/number_lengths.cpp from a released libphonenumber-js
# (npm registry), unpacked in a temporary folder that is removed after.
#   scripts/update-number-lengths.sh [VERSION]     (default: the one below)
set -eu
version=${1:-1.13.19}
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "Fetching libphonenumber-js@$version..." >&2
(cd "$work" && npm pack --silent "libphonenumber-js@$version" >/dev/null && tar xzf libphonenumber-js-*.tgz)
node "$root/scripts/gen-number-lengths.js" "$work/package" >"$work/number_lengths.cpp"
mv "$work/number_lengths.cpp" "$root/app/number_lengths.cpp"
echo "Wrote app/number_lengths.cpp" >&2
