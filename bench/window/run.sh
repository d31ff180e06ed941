#!/usr/bin/env bash
# The window against the command line on the seeded random pair (two
# independent random files of SIZE_MIB: runs of every length, mostly long),
# side by side in one run, best of REPEAT, warm caches, offscreen, skin on:
#   compare: from the press of 开始对比 to the final status text, against
#            `varomby-cli A B > FILE` (goal <= 1.5x), with its longest
#            event-loop stall, the first rows' paint included (goal <= 100 ms);
#   log:     writing the rows' log with 按钮_写出日志, against the same
#            command into a new file (goal <= 1.5x), with its longest
#            event-loop stall (goal <= 100 ms); then both again over the
#            file just written, for the record: the shell cuts the
#            command's back to nothing at once, while the window flushes
#            its new log to disk before it replaces the earlier one, so
#            that a crash cannot leave neither;
#   crafted: a hostile ELF pair (a million symbols sharing one 64 MiB string
#            table without a terminator) whose image models take seconds to
#            build: the window's longest stall from the press of 开始对比 to
#            the final status text (goal <= 100 ms).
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
cmake --build "$build_dir" -j2 --target varomby-cli window_bench compare_bench_make_inputs \
  window_bench_make_crafted_elf >/dev/null

work=${WORK_DIR:-$(mktemp -d)}
trap '[ -z "${WORK_DIR:-}" ] && rm -rf "$work"' EXIT
first=$work/first.bin
second=$work/second.bin
"$build_dir/bench/compare/compare_bench_make_inputs" "$first" "$second" "$size_mib" random

cli=$build_dir/src/cli/varomby-cli
window=$build_dir/bench/window/window_bench
export QT_QPA_PLATFORM=offscreen

"$cli" "$first" "$second" >"$work/cli.out" || true  # warm the page cache

# time_cli: the command line's time in ms, its output into cli.out as it is.
time_cli() {
  local start=$EPOCHREALTIME
  "$cli" "$first" "$second" >"$work/cli.out" || true
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN{printf "%.0f", (b - a) * 1000}'
}
# field PATTERN NAME: the number after NAME on window.txt's line PATTERN.
field() {
  awk -v p="$1" -v n="$2" '$0 ~ p {for (i = 1; i < NF; ++i) if ($i == n) print $(i + 1)}' "$work/window.txt"
}
min() { awk -v a="$1" -v b="$2" 'BEGIN{print (b == "" || a < b) ? a : b}'; }
max() { awk -v a="$1" -v b="$2" 'BEGIN{print (b == "" || a > b) ? a : b}'; }

declare -A best worst
for _ in $(seq "$repeat"); do
  # Each output once into a new file (the last round's removed untimed:
  # cutting hundreds of megabytes back to nothing is no part of this
  # work), then once over the one just written, as a repeated
  # `varomby-cli A B > FILE` does and a log saved again over itself.
  rm -f "$work/cli.out" "$work/window.log"
  cli_new=$(time_cli)
  cli_replace=$(time_cli)
  "$window" "$first" "$second" "$work/window.log" >"$work/window.txt"
  compare=$(field '^rows' compare) compare_stall=$(field '^rows' stall)
  log_new=$(field '^log write' write) new_stall=$(field '^log write' stall)
  log_replace=$(field '^log replace' replace) replace_stall=$(field '^log replace' stall)
  printf 'cli %4s/%4s ms   window compare %4s ms (stall %s)   window log %4s/%4s ms (stall %s/%s)   %s\n' \
    "$cli_new" "$cli_replace" "$compare" "$compare_stall" "$log_new" "$log_replace" "$new_stall" "$replace_stall" \
    "$(head -n 1 "$work/window.txt" | sed 's/.*peak/peak/')"
  if ! cmp -s "$work/cli.out" "$work/window.log"; then
    echo "the window's log differs from the command line's output" >&2
    exit 1
  fi
  best[cli_new]=$(min "$cli_new" "${best[cli_new]:-}")
  best[cli_replace]=$(min "$cli_replace" "${best[cli_replace]:-}")
  best[compare]=$(min "$compare" "${best[compare]:-}")
  best[log_new]=$(min "$log_new" "${best[log_new]:-}")
  best[log_replace]=$(min "$log_replace" "${best[log_replace]:-}")
  worst[compare_stall]=$(max "$compare_stall" "${worst[compare_stall]:-}")
  worst[log_stall]=$(max "$(max "$new_stall" "$replace_stall")" "${worst[log_stall]:-}")
done

echo "inputs: 2 x $size_mib MiB random, $(wc -l <"$work/cli.out") rows, $(wc -c <"$work/cli.out") bytes of log; $(uptime)"
awk -v cn="${best[cli_new]}" -v cr="${best[cli_replace]}" -v w="${best[compare]}" -v ln="${best[log_new]}" \
  -v lr="${best[log_replace]}" -v s="${worst[log_stall]}" -v cs="${worst[compare_stall]}" 'BEGIN {
  printf "best of runs: cli %d ms (new file) / %d ms (over the last), window compare %d ms,\n", cn, cr, w
  printf "              window log %d ms (new file) / %d ms (over the last)\n", ln, lr
  printf "window compare / cli         = %.2f (goal <= 1.5)\n", w / cn
  printf "window log / cli, new file   = %.2f (goal <= 1.5)\n", ln / cn
  printf "window log / cli, over last  = %.2f (the window flushes its log to disk before it replaces\n", lr / cr
  printf "                                      the earlier one; the shell cuts that back to nothing at once)\n"
  printf "longest compare stall = %.1f ms (goal <= 100)\n", cs
  printf "longest log stall     = %.1f ms (goal <= 100)\n", s
}'

"$build_dir/bench/window/window_bench_make_crafted_elf" "$work/crafted1.elf" "$work/crafted2.elf"
worst_crafted=
for _ in $(seq "$repeat"); do
  "$window" "$work/crafted1.elf" "$work/crafted2.elf" >"$work/window.txt"
  worst_crafted=$(max "$(field '^rows' stall)" "$worst_crafted")
done
echo "crafted ELF: longest compare stall = $worst_crafted ms (goal <= 100)"
