#!/usr/bin/env bash
# Checks that every C and C++ source of the project is in the format of the
# .clang-format at the top, with one pinned clang-format: Debian 12's
# clang-format-14 (another version formats some constructs differently, so
# a check with whatever clang-format is at hand would fail or pass by luck).
#   scripts/check-format.sh          lists the files out of format, fails
#   scripts/check-format.sh --fix    formats them in place
set -euo pipefail
cd "$(dirname "$0")/.."

formatter=clang-format-14
pinned_major=14
command -v "$formatter" >/dev/null || scripts/install-deps.sh "$formatter"
version=$("$formatter" --version)
[[ $version =~ version\ $pinned_major\. ]] || { echo "check-format: $formatter is not version $pinned_major: $version" >&2; exit 1; }

# The sources: tracked files when this is a git checkout, else every file
# of the source folders.
sources() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z -- '*.cpp' '*.h' '*.c'
  else
    find app bench fuzz log modem pdu platform sim tests -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0
  fi
}

if [ "${1:-}" == --fix ]; then
  sources | xargs -0 "$formatter" -i --style=file
  exit 0
fi

unformatted=()
while IFS= read -r -d '' file; do
  "$formatter" --dry-run --Werror --style=file "$file" >/dev/null 2>&1 || unformatted+=("$file")
done < <(sources)
if ((${#unformatted[@]})); then
  echo "out of format (scripts/check-format.sh --fix formats them):"
  printf '  %s\n' "${unformatted[@]}"
  exit 1
fi
echo "format: every source as .clang-format says ($($formatter --version))"
