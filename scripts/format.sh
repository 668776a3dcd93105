#!/usr/bin/env bash
# Formats every C and C++ file of the project with the committed .clang-format, or with --check
# only reports the files that differ and fails (the test script runs it that way).
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.h' '*.cpp' '*.c')
if [ "${1:-}" = "--check" ]; then
  bad=()
  for f in "${files[@]}"; do
    clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
  done
  if [ ${#bad[@]} -gt 0 ]; then
    printf 'unformatted: %s\n' "${bad[@]}" >&2
    echo "Run: bash scripts/format.sh" >&2
    exit 1
  fi
else
  clang-format -i "${files[@]}"
fi
