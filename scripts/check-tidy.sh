#!/usr/bin/env bash
# Runs clang-tidy with the tree's .clang-tidy over every source of src/ built on
# this platform, using the compile commands of a configured build (default
# build/debug).
# Fails on the first finding; the tree passes it.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/debug}
[ -f "$build/compile_commands.json" ] || cmake --preset debug >/dev/null
# The Windows files (*_win32.cpp) are not built here: their headers are not there.
find src -name '*.cpp' ! -name '*_win32.cpp' -print0 | xargs -0 -P"$(nproc)" -n 8 clang-tidy -p "$build" --quiet
echo "check-tidy: no finding"
