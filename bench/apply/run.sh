#!/usr/bin/env bash
# Times `varomby-cli apply` of a patch of 1,000,000 runs to a 256 MiB file
# (written to a fresh copy with -o, synced) against
# `dd if=TARGET of=COPY bs=1M conv=fsync`, the two taking turns, with warm
# caches. The patch is the real `varomby-cli --json` output of two files
# that differ in that many runs. Prints seconds (best of REPEAT), peak
# memory and the ratio.
#   bench/apply/run.sh [BUILD_DIR]     (default build/core-release)
# Environment: SIZE_MIB (256), RUNS (1000000), REPEAT (5), WORK_DIR (a temp folder).
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${1:-$source_dir/build/core-release}
size_mib=${SIZE_MIB:-256}
runs=${RUNS:-1000000}
repeat=${REPEAT:-5}

cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVAROMBY_BUILD_GUI=OFF -DVAROMBY_BUILD_TESTS=OFF -DVAROMBY_BUILD_BENCH=ON ${CMAKE_EXTRA_ARGS:-} >/dev/null
cmake --build "$build_dir" -j2 --target varomby-cli compare_bench_make_inputs >/dev/null

work=${WORK_DIR:-$(mktemp -d)}
trap '[ -z "${WORK_DIR:-}" ] && rm -rf "$work"' EXIT
target=$work/target.bin
patched=$work/patched.bin
patch=$work/patch.jsonl
copy=$work/copy.bin
cli=$build_dir/src/cli/varomby-cli
"$build_dir/bench/compare/compare_bench_make_inputs" "$target" "$patched" "$size_mib" "$runs"
"$cli" --json "$target" "$patched" >"$patch" || [ $? -eq 1 ]

# run NAME COMMAND...: one timed run; keeps the best wall time and its peak RSS.
declare -A seconds kib
run() {
  local name=$1; shift
  rm -f "$copy"
  local start=$EPOCHREALTIME
  /usr/bin/time -f '%M' -o "$work/time" "$@" >/dev/null 2>"$work/$name.err" || { cat "$work/$name.err" >&2; exit 1; }
  local wall rss
  wall=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN{printf "%.4f", b - a}')
  rss=$(tail -n 1 "$work/time")
  if [ -z "${seconds[$name]:-}" ] || awk -v a="$wall" -v b="${seconds[$name]}" 'BEGIN{exit !(a<b)}'; then
    seconds[$name]=$wall
    kib[$name]=$rss
  fi
}

echo "target: $size_mib MiB, patch: $(wc -l <"$patch") runs, $(( $(stat -c %s "$patch") >> 20 )) MiB"
cat "$target" "$patch" >/dev/null  # warm the page cache
for _ in $(seq "$repeat"); do
  run apply "$cli" apply -o "$copy" "$patch" "$target"
  run dd dd if="$target" of="$copy" bs=1M conv=fsync
done
"$cli" apply -o "$copy" "$patch" "$target"
cmp -s "$copy" "$patched" || { echo "the applied copy differs from the patched file" >&2; exit 1; }

echo "load average (1, 5, 15 min): $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors"
for name in apply dd; do
  printf '%-6s %7.3f s  %8d KiB peak\n' "$name" "${seconds[$name]}" "${kib[$name]}"
done
awk -v a="${seconds[apply]}" -v d="${seconds[dd]}" 'BEGIN {
  printf "varomby-cli apply / dd conv=fsync = %.2f (target <= 2)\n", a / d
}'
