#!/usr/bin/env bash
# The window against the command line on the seeded random pair (two
# independent random files of SIZE_MIB: runs of every length, mostly long),
# side by side in one run, best of REPEAT, warm caches, offscreen, skin on:
#   compare: from the press of 开始对比 to the final status text, against
#            `varomby-cli A B > FILE` (goal <= 1.5x), with its longest
#            event-loop stall, the first rows' paint included (goal <= 100 ms);
#   log:     writing the rows' log with 按钮_写出日志, against the same
#            command (goal <= 1.5x), with its longest event-loop stall
#            (goal <= 100 ms).
# The window's log must equal the command line's output byte for byte.
#   bench/window/run.sh [BUILD_DIR]     (default build/bench, preset "bench")
# Environment: SIZE_MIB (64), REPEAT (5), WORK_DIR (a temp folder).
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${1:-$source_dir/build/bench}
size_mib=${SIZE_MIB:-64}
repeat=${REPEAT:-5}

cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVAROMBY_BUILD_BENCH=ON \
  -DVAROMBY_BUILD_TESTS=OFF ${CMAKE_EXTRA_ARGS:-} >/dev/null
cmake --build "$build_dir" -j2 --target varomby-cli window_bench compare_bench_make_inputs >/dev/null

work=${WORK_DIR:-$(mktemp -d)}
trap '[ -z "${WORK_DIR:-}" ] && rm -rf "$work"' EXIT
first=$work/first.bin
second=$work/second.bin
"$build_dir/bench/compare/compare_bench_make_inputs" "$first" "$second" "$size_mib" random

cli=$build_dir/src/cli/varomby-cli
window=$build_dir/bench/window/window_bench
export QT_QPA_PLATFORM=offscreen

"$cli" "$first" "$second" >"$work/cli.out" || true  # warm the page cache
best_cli="" best_compare="" best_log="" worst_stall=0 worst_compare_stall=0
for _ in $(seq "$repeat"); do
  start=$EPOCHREALTIME
  "$cli" "$first" "$second" >"$work/cli.out" || true
  cli_ms=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN{printf "%.0f", (b - a) * 1000}')
  "$window" "$first" "$second" "$work/window.log" >"$work/window.txt"
  compare_ms=$(awk '/^rows/ {for (i = 1; i < NF; ++i) if ($i == "compare") print $(i + 1)}' "$work/window.txt")
  compare_stall=$(awk '/^rows/ {for (i = 1; i < NF; ++i) if ($i == "stall") print $(i + 1)}' "$work/window.txt")
  log_ms=$(awk '/^log write/ {print $3}' "$work/window.txt")
  stall=$(awk '/^log write/ {print $7}' "$work/window.txt")
  printf 'cli %6s ms   window compare %6s ms (stall %s ms)   window log %6s ms (stall %s ms)   %s\n' \
    "$cli_ms" "$compare_ms" "$compare_stall" "$log_ms" "$stall" "$(head -n 1 "$work/window.txt" | sed 's/.*peak/peak/')"
  if ! cmp -s "$work/cli.out" "$work/window.log"; then
    echo "the window's log differs from the command line's output" >&2
    exit 1
  fi
  best_cli=$(awk -v a="$cli_ms" -v b="$best_cli" 'BEGIN{print (b == "" || a < b) ? a : b}')
  best_compare=$(awk -v a="$compare_ms" -v b="$best_compare" 'BEGIN{print (b == "" || a < b) ? a : b}')
  best_log=$(awk -v a="$log_ms" -v b="$best_log" 'BEGIN{print (b == "" || a < b) ? a : b}')
  worst_stall=$(awk -v a="$stall" -v b="$worst_stall" 'BEGIN{print (a > b) ? a : b}')
  worst_compare_stall=$(awk -v a="$compare_stall" -v b="$worst_compare_stall" 'BEGIN{print (a > b) ? a : b}')
done

echo "inputs: 2 x $size_mib MiB random, $(wc -l <"$work/cli.out") rows, $(wc -c <"$work/cli.out") bytes of log; $(uptime)"
awk -v c="$best_cli" -v w="$best_compare" -v l="$best_log" -v s="$worst_stall" -v cs="$worst_compare_stall" 'BEGIN {
  printf "best of runs: cli %d ms, window compare %d ms, window log %d ms\n", c, w, l
  printf "window compare / cli = %.2f (goal <= 1.5)\n", w / c
  printf "window log / cli     = %.2f (goal <= 1.5)\n", l / c
  printf "longest compare stall = %.1f ms (goal <= 100)\n", cs
  printf "longest log stall    = %.1f ms (goal <= 100)\n", s
}'
