#!/usr/bin/env bash
# Times varomby-cli against `cmp -l` and a plain read+memcmp scan on two
# 256 MiB files with 20,000 sparse runs of differing bytes, in one run, with
# warm caches. Each program writes its output to a file (GNU cmp stops at the
# first difference when its output is /dev/null). The three take turns, round
# after round, so that a change in the machine's load touches them alike.
# Prints seconds (best of REPEAT) with that run's CPU time (user + system:
# varomby-cli reads and scans on two threads), peak memory and the ratios.
#   bench/compare/run.sh [BUILD_DIR]     (default build/core-release)
# Environment: SIZE_MIB (256), RUNS (20000, or dense, random, everywhere: see
# make_inputs.cpp), OPTIONS (varomby-cli's options, e.g. --json), REPEAT (5),
# WORK_DIR (a temp folder), CLI (another varomby-cli to time, e.g. an earlier
# build's).
# The sparse goal: at most 0.8 times the plain scan's time, peak at most
# 64 MiB. The dense goals: RUNS=dense SIZE_MIB=64 at most 0.5 times cmp -l's
# time, with OPTIONS=--json at most 1.0 times.
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${1:-$source_dir/build/core-release}
size_mib=${SIZE_MIB:-256}
runs=${RUNS:-20000}
repeat=${REPEAT:-5}
read -r -a options <<<"${OPTIONS:-}"

cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVAROMBY_BUILD_GUI=OFF -DVAROMBY_BUILD_TESTS=OFF -DVAROMBY_BUILD_BENCH=ON ${CMAKE_EXTRA_ARGS:-} >/dev/null
cmake --build "$build_dir" -j2 --target varomby-cli compare_bench_make_inputs compare_bench_plain_scan >/dev/null

work=${WORK_DIR:-$(mktemp -d)}
trap '[ -z "${WORK_DIR:-}" ] && rm -rf "$work"' EXIT
first=$work/first.bin
second=$work/second.bin
"$build_dir/bench/compare/compare_bench_make_inputs" "$first" "$second" "$size_mib" "$runs"

cli=${CLI:-$build_dir/src/cli/varomby-cli}
scan=$build_dir/bench/compare/compare_bench_plain_scan

# run NAME COMMAND...: one timed run; keeps the best wall time, its CPU time and peak RSS.
declare -A seconds kib cpu
run() {
  local name=$1; shift
  # The last round's output goes first, untimed: cutting gigabytes of it
  # back to nothing is no part of this round's work.
  rm -f "$work/$name.out"
  local start=$EPOCHREALTIME
  /usr/bin/time -f '%U %S %M' -o "$work/time" "$@" >"$work/$name.out" 2>/dev/null || true
  local wall
  wall=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN{printf "%.4f", b - a}')
  if [ -z "${seconds[$name]:-}" ] || awk -v a="$wall" -v b="${seconds[$name]}" 'BEGIN{exit !(a<b)}'; then
    seconds[$name]=$wall
    read -r user system kib[$name] < <(tail -n 1 "$work/time")
    cpu[$name]=$(awk -v u="$user" -v s="$system" 'BEGIN{printf "%.3f", u + s}')
  fi
}

# The three commands in turn, once to warm the page cache, then REPEAT rounds.
cli_command=("$cli" "${options[@]}" "$first" "$second")
round() {
  run varomby-cli "${cli_command[@]}"
  run cmp-l cmp -l "$first" "$second"
  run plain-scan "$scan" "$first" "$second"
}
round
unset seconds kib cpu
declare -A seconds kib cpu
for _ in $(seq "$repeat"); do round; done

echo "inputs: 2 x $size_mib MiB, $runs runs; varomby-cli ${options[*]:-} (load: $(cut -d' ' -f1-3 /proc/loadavg))"
for name in varomby-cli cmp-l plain-scan; do
  printf '%-12s %7.3f s (cpu %.3f s)  %8d KiB peak  %s lines\n' "$name" "${seconds[$name]}" "${cpu[$name]}" \
    "${kib[$name]}" "$(wc -l <"$work/$name.out")"
done

target=0.5
[[ " ${options[*]:-} " == *" --json "* ]] && target=1.0
awk -v v="${seconds[varomby-cli]}" -v c="${seconds[cmp-l]}" -v p="${seconds[plain-scan]}" -v m="${kib[varomby-cli]}" \
  -v vc="${cpu[varomby-cli]}" -v pc="${cpu[plain-scan]}" \
  -v t="$target" 'BEGIN {
  printf "varomby-cli / cmp -l     = %.2f (target <= %.1f)\n", v / c, t
  printf "varomby-cli / plain scan = %.2f (target <= 0.8 for sparse runs)\n", v / p
  if (pc > 0) printf "  in CPU time (best runs) = %.2f\n", vc / pc
  printf "varomby-cli peak memory  = %.1f MiB (target <= 64)\n", m / 1024
}'
