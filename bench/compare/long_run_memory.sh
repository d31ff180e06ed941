#!/usr/bin/env bash
# Peak resident memory of varomby-cli on one long differing run: two files
# of SIZE_MIB that differ in (almost) every byte, in each output form, written to a
# file and through a pipe. The goal is a peak of at most 96 MiB whatever
# the run's length.
#   bench/compare/long_run_memory.sh [BUILD_DIR]     (default build/core-release)
# Environment: SIZE_MIB (64, at least 5), WORK_DIR (a temp folder).
set -euo pipefail

source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build_dir=${1:-$source_dir/build/core-release}
size_mib=${SIZE_MIB:-64}
limit_kib=$((96 * 1024))

cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVAROMBY_BUILD_GUI=OFF -DVAROMBY_BUILD_TESTS=OFF ${CMAKE_EXTRA_ARGS:-} >/dev/null
cmake --build "$build_dir" -j2 --target varomby-cli >/dev/null
cli=$build_dir/src/cli/varomby-cli

work=${WORK_DIR:-$(mktemp -d)}
trap '[ -z "${WORK_DIR:-}" ] && rm -rf "$work"' EXIT
first=$work/first.bin
second=$work/second.bin
# put FILE OFFSET BYTES: overwrites bytes in place.
put() { printf "$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }
# One-byte instructions (nop; xchg ecx, eax in the second file) that decode
# to the end, the worst case for --disasm; 0x90 0x90 is also a CP936 character.
head -c "$((size_mib * 1024 * 1024))" /dev/zero | tr '\000' '\220' >"$first"
# Both files pass the PE test, with their signatures at different offsets
# (e_lfanew 0x00400040 and 0x00200020), so that --disasm decodes the run.
put "$first" 60 '\x40\x00\x40\x00'
put "$first" $((0x00400040)) 'PE\x00\x00'
put "$first" $((0x00200020)) 'ABCD'
# Every byte plus one: the files differ everywhere, one run of the whole
# length but for the two zero bytes that both e_lfanew fields share.
tr '\000-\377' '\001-\377\000' <"$first" >"$second"
put "$second" 60 '\x20\x00\x20\x00'
put "$second" $((0x00200020)) 'PE\x00\x00'

failed=0
# measure NAME TARGET OPTIONS...: peak RSS of one run into a file or a pipe.
measure() {
  local name=$1 target=$2; shift 2
  local start=$EPOCHREALTIME
  if [ "$target" = file ]; then
    /usr/bin/time -f '%M' -o "$work/time" "$cli" "$@" "$first" "$second" >"$work/out" || true
  else
    { /usr/bin/time -f '%M' -o "$work/time" "$cli" "$@" "$first" "$second" || true; } | wc -c >"$work/out"
  fi
  local wall rss bytes
  wall=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN{printf "%.1f", b - a}')
  rss=$(tail -n 1 "$work/time")
  if [ "$target" = file ]; then bytes=$(stat -c %s "$work/out"); else bytes=$(cat "$work/out"); fi
  local verdict=ok
  if [ "$rss" -gt "$limit_kib" ]; then verdict="OVER 96 MiB"; failed=1; fi
  printf '%-16s %-5s %8.1f MiB peak  %6.0f MiB out  %6s s  %s\n' "$name" "$target" \
    "$(awk -v k="$rss" 'BEGIN{print k/1024}')" \
    "$(awk -v b="$bytes" 'BEGIN{print b/1048576}')" "$wall" "$verdict"
}

echo "inputs: 2 x $size_mib MiB PE files differing in every byte but two"
for target in file pipe; do
  measure plain "$target"
  measure json "$target" --json
  measure "json --disasm" "$target" --json --disasm
done
exit "$failed"
