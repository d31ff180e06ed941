#!/usr/bin/env bash
# Times `varomby-cli patch FILE1 FILE2` (the --json rows and both files'
# SHA-256) against `openssl dgst -sha256 FILE1 FILE2` (the two hashes
# alone, one file after the other) on bench/compare's pair of 256 MiB files
# with 20,000 sparse runs, with warm caches. The two take turns, round after
# round, so that a change in the machine's load touches them alike. Prints
# seconds (best of REPEAT), peak memory and the ratio (goal <= 1.0: the
# hashes ride on the comparison's one read, both files hashed at once on
# two cores, the comparison hidden behind the hashing). The patch's files
# line is checked against openssl's hashes.
#   bench/patch/run.sh [BUILD_DIR]     (default build/core-release)
# Environment: SIZE_MIB (256), RUNS (20000), REPEAT (5), WORK_DIR (a temp
# folder), CLI (another varomby-cli to time).
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${1:-$source_dir/build/core-release}
size_mib=${SIZE_MIB:-256}
runs=${RUNS:-20000}
repeat=${REPEAT:-5}

cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVAROMBY_BUILD_GUI=OFF -DVAROMBY_BUILD_TESTS=OFF -DVAROMBY_BUILD_BENCH=ON ${CMAKE_EXTRA_ARGS:-} >/dev/null
cmake --build "$build_dir" -j2 --target varomby-cli compare_bench_make_inputs >/dev/null

work=${WORK_DIR:-$(mktemp -d)}
trap '[ -z "${WORK_DIR:-}" ] && rm -rf "$work"' EXIT
first=$work/first.bin
second=$work/second.bin
"$build_dir/bench/compare/compare_bench_make_inputs" "$first" "$second" "$size_mib" "$runs"
cli=${CLI:-$build_dir/src/cli/varomby-cli}

# run NAME COMMAND...: one timed run; keeps the best wall time and its peak RSS.
declare -A seconds kib
run() {
  local name=$1; shift
  rm -f "$work/$name.out"
  local start=$EPOCHREALTIME
  /usr/bin/time -f '%M' -o "$work/time" "$@" >"$work/$name.out" 2>/dev/null || true
  local wall
  wall=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN{printf "%.4f", b - a}')
  if [ -z "${seconds[$name]:-}" ] || awk -v a="$wall" -v b="${seconds[$name]}" 'BEGIN{exit !(a<b)}'; then
    seconds[$name]=$wall
    kib[$name]=$(tail -n 1 "$work/time")
  fi
}

round() {
  run patch "$cli" patch "$first" "$second"
  run openssl openssl dgst -sha256 "$first" "$second"
}
round  # warms the page cache
unset seconds kib
declare -A seconds kib
for _ in $(seq "$repeat"); do round; done

# The files line names what openssl hashed.
files=$(tail -n 1 "$work/patch.out")
for digest in $(awk '{print $NF}' "$work/openssl.out"); do
  [[ $files == *"\"$digest\""* ]] || { echo "the files line lacks $digest: $files" >&2; exit 1; }
done

echo "inputs: 2 x $size_mib MiB, $runs runs (load: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) processors)"
for name in patch openssl; do
  printf '%-8s %7.3f s  %8d KiB peak\n' "$name" "${seconds[$name]}" "${kib[$name]}"
done
awk -v v="${seconds[patch]}" -v o="${seconds[openssl]}" 'BEGIN {
  printf "varomby-cli patch / openssl dgst -sha256 = %.2f (target <= 1.0)\n", v / o
}'
