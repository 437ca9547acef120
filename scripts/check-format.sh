#!/usr/bin/env bash
# Checks that the C++ sources of the folders below follow .clang-format
# (clang-format 14); with --fix, formats them instead.
set -euo pipefail
cd "$(dirname "$0")/.."
# The folders that follow it, and single files of folders that do not yet.
paths=(src/common src/engine/input src/engine/transport src/engine/forced_detection src/engine/detector
  src/engine/simulation.cpp src/engine/simulation.h tests/common tests/engine/input tests/engine/transport
  tests/engine/forced_detection tests/engine/detector tests/engine/engine_test_support.cpp
  tests/engine/engine_test_support.h tests/engine/test_simulation.cpp bench)
mapfile -t files < <(git ls-files "${paths[@]}" | grep -E '\.(cpp|h)$')
if [[ "${1:-}" == "--fix" ]]; then
  clang-format-14 -i "${files[@]}"
else
  clang-format-14 --dry-run --Werror "${files[@]}"
fi
