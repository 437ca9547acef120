#!/usr/bin/env bash
# Checks that the C++ sources of the folders below follow .clang-format
# (clang-format 14); with --fix, formats them instead.
set -euo pipefail
cd "$(dirname "$0")/.."
folders=(src/common src/engine tests/common tests/engine bench)
mapfile -t files < <(git ls-files "${folders[@]}" | grep -E '\.(cpp|h)$')
if [[ "${1:-}" == "--fix" ]]; then
  clang-format-14 -i "${files[@]}"
else
  clang-format-14 --dry-run --Werror "${files[@]}"
fi
