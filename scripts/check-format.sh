#!/usr/bin/env bash
# Fails when a C or C++ source of the tree differs from what clang-format
# makes of it with the tree's .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z '*.c' '*.cc' '*.cpp' '*.h'
else  # a copy of the tree without its history
  find bench fuzz skin src tests tools -type f \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' \) -print0
fi | xargs -0 clang-format --dry-run -Werror
echo "check-format: every source is formatted"
