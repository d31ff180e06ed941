#!/usr/bin/env bash
# Times `varomby-cli --json` on a real PE32+ DLL and a copy with 100,000
# seeded one-byte changes in .text, against the same command on the pair
# with the MZ signature cleared in both (so no image model is built), the two
# taken in turns with warm caches. Prints seconds (best of REPEAT each) and
# the ratio.
#   bench/image/run.sh [BUILD_DIR]     (default build/core-release)
# Environment: DLL (a MinGW-w64 runtime DLL), CHANGES (100000), REPEAT (5),
# WORK_DIR (a temp folder).
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${1:-$source_dir/build/core-release}
dll=${DLL:-$(ls /usr/lib/gcc/x86_64-w64-mingw32/*/libstdc++-6.dll 2>/dev/null | head -n 1)}
changes=${CHANGES:-100000}
repeat=${REPEAT:-5}
if [ -z "$dll" ] || [ ! -f "$dll" ]; then
  echo "no PE32+ DLL found: set DLL (Debian's g++-mingw-w64-x86-64 ships libstdc++-6.dll)" >&2
  exit 2
fi

cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVAROMBY_BUILD_GUI=OFF -DVAROMBY_BUILD_TESTS=OFF -DVAROMBY_BUILD_BENCH=ON ${CMAKE_EXTRA_ARGS:-} >/dev/null
cmake --build "$build_dir" -j2 --target varomby-cli image_bench_make_inputs >/dev/null

work=${WORK_DIR:-$(mktemp -d)}
trap '[ -z "${WORK_DIR:-}" ] && rm -rf "$work"' EXIT
"$build_dir/bench/image/image_bench_make_inputs" "$dll" "$work" "$changes"
cli=$build_dir/src/cli/varomby-cli

# time NAME COMMAND...: one wall time, output to a file; keeps the best.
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

echo "inputs: $(basename "$dll") ($(stat -c %s "$dll") bytes), $changes changes in .text"
model=("$cli" --json "$work/first.dll" "$work/second.dll")
no_model=("$cli" --json "$work/first-nomz.dll" "$work/second-nomz.dll")
"${model[@]}" >/dev/null 2>&1 || true  # warm the page cache
"${no_model[@]}" >/dev/null 2>&1 || true
# In turns, so that both see the same load as it drifts.
for _ in $(seq "$repeat"); do
  time_once model "${model[@]}"
  time_once no-model "${no_model[@]}"
done
for name in model no-model; do
  printf '%-10s %7.3f s  %s rows\n' "$name" "${seconds[$name]}" "$(wc -l <"$work/$name.out")"
done
awk -v m="${seconds[model]}" -v n="${seconds[no-model]}" 'BEGIN {
  printf "--json with model / without = %.2f (target <= 1.3)\n", m / n
}'

plain=("$cli" "$work/first.dll" "$work/second.dll")
ignore=("$cli" --ignore=timestamp,checksum,build-id,signature "$work/first.dll" "$work/second.dll")
stat=("$cli" --stat "$work/first.dll" "$work/second.dll")
for _ in $(seq "$repeat"); do
  time_once plain "${plain[@]}"
  time_once ignore "${ignore[@]}"
  time_once stat "${stat[@]}"
done
for name in plain ignore stat; do
  printf '%-10s %7.3f s  %s lines\n' "$name" "${seconds[$name]}" "$(wc -l <"$work/$name.out")"
done
awk -v p="${seconds[plain]}" -v i="${seconds[ignore]}" -v s="${seconds[stat]}" 'BEGIN {
  printf "--ignore / plain = %.2f (target <= 1.1)\n", i / p
  printf "--stat / plain = %.2f (target <= 1.1)\n", s / p
}'
