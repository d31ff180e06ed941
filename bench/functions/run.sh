#!/usr/bin/env bash
# Times `varomby-cli functions` on two large builds of one program (Debian
# 12's libLLVM-14 and libLLVM-15 shared libraries) against two peers, in one
# run, taking turns round after round with warm caches:
#   - a bare Zydis decode: ZydisDecoderDecodeFull of every instruction of a
#     linear sweep over every code section of both files, one thread
#     (functions_bench_zydis_sweep); goal at most 3 times its time;
#   - `objdump -d` of both files to /dev/null; goal at most 0.25 times its time.
# and its peak memory against the two files' sizes plus 64 MiB.
# Prints seconds (best of REPEAT), peak memory and the ratios.
#   bench/functions/run.sh [BUILD_DIR]     (default build/core-release)
# Environment: FILE1, FILE2 (the two builds; default the libLLVM pair, which
# is installed when missing and apt-get can, else the bench is skipped),
# OPTIONS (varomby-cli's options, e.g. --json), REPEAT (3), WORK_DIR (a temp
# folder), CLI (another varomby-cli to time).
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${1:-$source_dir/build/core-release}
repeat=${REPEAT:-3}
read -r -a options <<<"${OPTIONS:-}"
first=${FILE1:-/usr/lib/x86_64-linux-gnu/libLLVM-14.so.1}
second=${FILE2:-/usr/lib/x86_64-linux-gnu/libLLVM-15.so.1}

if [ -z "${FILE1:-}${FILE2:-}" ] && { [ ! -f "$first" ] || [ ! -f "$second" ]; }; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq libllvm14 libllvm15 >/dev/null || true
  fi
fi
for file in "$first" "$second"; do
  if [ ! -f "$file" ]; then
    echo "skipped: $file is missing (packages libllvm14 and libllvm15)" >&2
    exit 0
  fi
done

cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVAROMBY_BUILD_GUI=OFF -DVAROMBY_BUILD_TESTS=OFF -DVAROMBY_BUILD_BENCH=ON ${CMAKE_EXTRA_ARGS:-} >/dev/null
cmake --build "$build_dir" -j2 --target varomby-cli functions_bench_zydis_sweep >/dev/null

work=${WORK_DIR:-$(mktemp -d)}
trap '[ -z "${WORK_DIR:-}" ] && rm -rf "$work"' EXIT
cli=${CLI:-$build_dir/src/cli/varomby-cli}
sweep=$build_dir/bench/functions/functions_bench_zydis_sweep

# run NAME COMMAND...: one timed run, output to NAME.out; keeps the best wall
# time and its peak RSS, and the exit status of the last run.
declare -A seconds kib status
run() {
  local name=$1; shift
  rm -f "$work/$name.out"
  local start=$EPOCHREALTIME code=0
  /usr/bin/time -f '%M' -o "$work/time" "$@" >"$work/$name.out" 2>"$work/$name.err" || code=$?
  local wall
  wall=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN{printf "%.4f", b - a}')
  status[$name]=$code
  if [ -z "${seconds[$name]:-}" ] || awk -v a="$wall" -v b="${seconds[$name]}" 'BEGIN{exit !(a<b)}'; then
    seconds[$name]=$wall
    kib[$name]=$(tail -n 1 "$work/time")
  fi
}

round() {
  run functions "$cli" functions "${options[@]}" "$first" "$second"
  run zydis-sweep "$sweep" "$first" "$second"
  # objdump's own output is the work; writing it to a file would time the disk.
  run objdump-d sh -c 'objdump -d "$1" >/dev/null && objdump -d "$2" >/dev/null' objdump-d "$first" "$second"
}
round
unset seconds kib
declare -A seconds kib
for _ in $(seq "$repeat"); do round; done

if [ "${status[functions]}" -gt 1 ]; then
  echo "varomby-cli functions failed (exit ${status[functions]}): $(head -c 300 "$work/functions.err")" >&2
  exit 2
fi
size1=$(stat -c %s "$first")
size2=$(stat -c %s "$second")
echo "inputs: $first ($size1 bytes), $second ($size2 bytes); varomby-cli functions ${options[*]:-}" \
  "(load: $(cut -d' ' -f1-3 /proc/loadavg), best of $repeat)"
for name in functions zydis-sweep objdump-d; do
  printf '%-12s %8.3f s  %8d KiB peak  %s lines\n' "$name" "${seconds[$name]}" "${kib[$name]}" "$(wc -l <"$work/$name.out")"
done
tail -n 1 "$work/functions.out"
awk -v f="${seconds[functions]}" -v z="${seconds[zydis-sweep]}" -v o="${seconds[objdump-d]}" \
  -v m="${kib[functions]}" -v s1="$size1" -v s2="$size2" 'BEGIN {
  limit = (s1 + s2) / 1048576 + 64
  printf "functions / zydis sweep = %.2f (target <= 3)\n", f / z
  printf "functions / objdump -d  = %.3f (target <= 0.25)\n", f / o
  printf "functions peak memory   = %.1f MiB (target <= %.1f MiB: both files plus 64 MiB)\n", m / 1024, limit
}'
