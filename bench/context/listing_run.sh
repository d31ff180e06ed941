#!/usr/bin/env bash
# Times `varomby-cli --listing` (instruction texts that name the addresses
# they refer to) on a PE32+ DLL and an ELF64 shared object, each against a
# copy with 100,000 seeded one-byte changes in .text, beside a peer
# varomby-cli (CLI: an earlier build's, e.g. one without named targets), the
# two taken in turns with warm caches. Prints seconds (best of REPEAT) and,
# per library, this build's rate of listed rows over the peer's (goal at
# least 0.7).
#   CLI=PEER bench/context/listing_run.sh [BUILD_DIR]   (default build/core-release)
# Environment: CLI (required), DLL (a MinGW-w64 runtime DLL), SO (an ELF64
# library), CHANGES (100000), REPEAT (5), WORK_DIR (a temp folder).
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${1:-$source_dir/build/core-release}
peer=${CLI:?set CLI to the varomby-cli to compare with}
dll=${DLL:-$(ls /usr/lib/gcc/x86_64-w64-mingw32/*/libstdc++-6.dll 2>/dev/null | head -n 1)}
so=${SO:-$(ls /usr/lib/x86_64-linux-gnu/libstdc++.so.6 2>/dev/null | head -n 1)}
changes=${CHANGES:-100000}
repeat=${REPEAT:-5}
for library in "$dll" "$so"; do
  if [ -z "$library" ] || [ ! -f "$library" ]; then
    echo "set DLL (a PE32+ DLL, e.g. g++-mingw-w64-x86-64's libstdc++-6.dll) and SO (an ELF64 library)" >&2
    exit 2
  fi
done

cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVAROMBY_BUILD_GUI=OFF -DVAROMBY_BUILD_TESTS=OFF -DVAROMBY_BUILD_BENCH=ON ${CMAKE_EXTRA_ARGS:-} >/dev/null
cmake --build "$build_dir" -j2 --target varomby-cli image_bench_make_inputs >/dev/null
cli=$build_dir/src/cli/varomby-cli

work=${WORK_DIR:-$(mktemp -d)}
trap '[ -z "${WORK_DIR:-}" ] && rm -rf "$work"' EXIT

# time_once NAME COMMAND...: one wall time, output to a file; keeps the best.
declare -A seconds
time_once() {
  local name=$1; shift
  local start=$EPOCHREALTIME
  "$@" >"$work/$name.out" 2>/dev/null || true
  local wall
  wall=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN{printf "%.4f", b - a}')
  if [ -z "${seconds[$name]:-}" ] || awk -v a="$wall" -v b="${seconds[$name]}" 'BEGIN{exit !(a<b)}'; then
    seconds[$name]=$wall
  fi
}

for kind in pe elf; do
  library=$dll
  [ "$kind" = elf ] && library=$so
  mkdir -p "$work/$kind"
  "$build_dir/bench/image/image_bench_make_inputs" "$library" "$work/$kind" "$changes"
  echo "$kind: $(basename "$library") ($(stat -L -c %s "$library") bytes), $changes changes in .text"
  this=("$cli" --listing "$work/$kind/first.dll" "$work/$kind/second.dll")
  other=("$peer" --listing "$work/$kind/first.dll" "$work/$kind/second.dll")
  "${this[@]}" >/dev/null 2>&1 || true  # warm the page cache
  "${other[@]}" >/dev/null 2>&1 || true
  # In turns, so that both see the same load as it drifts.
  for _ in $(seq "$repeat"); do
    time_once "$kind-this" "${this[@]}"
    time_once "$kind-peer" "${other[@]}"
  done
  for name in "$kind-this" "$kind-peer"; do
    printf '  %-9s %7.3f s  %s rows\n' "$name" "${seconds[$name]}" "$(grep -c '^@@' "$work/$name.out" || true)"
  done
  awk -v t="${seconds[$kind-this]}" -v p="${seconds[$kind-peer]}" -v k="$kind" 'BEGIN {
    printf "  %s: listing rate this build / peer = %.2f (goal >= 0.7)\n", k, p / t
  }'
done
