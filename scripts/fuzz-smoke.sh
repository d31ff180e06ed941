#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a while, each from a fresh
# temporary corpus seeded with the sample files that fit its input, and
# prints the runs and coverage of each. Exits 1 when a target crashes,
# hangs, leaks or breaks one of its own checks.
#   scripts/fuzz-smoke.sh [BUILD_DIR [SECONDS]]     (default build/fuzz, 60)
# The sample files are read from ../shared/corpus beside the source tree
# (VAROMBY_CORPUS_DIR overrides it); with CI=true a missing corpus fails.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/fuzz}" && pwd)"
seconds="${2:-60}"
corpus="${VAROMBY_CORPUS_DIR:-$root/../shared/corpus}"
jobs="$(nproc)"

mapfile -t targets < <(find "$build/fuzz" -type f -name '*_fuzz' -perm -u+x | sort)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz-smoke: no fuzz targets under $build/fuzz (cmake --build --preset fuzz)" >&2
  exit 2
fi
if [ ! -d "$corpus" ]; then
  if [ "${CI:-}" = true ]; then
    echo "fuzz-smoke: no corpus at $corpus (CI=true needs it)" >&2
    exit 1
  fi
  echo "fuzz-smoke: no corpus at $corpus; every target starts empty" >&2
fi

# The seeds of a target, as "PREFIX SOURCE..." where PREFIX is the hex of
# bytes put before each file ("-" for none) and SOURCE a folder of the
# corpus or a file of the build. A target not listed starts empty.
seeds_of() {
  case $1 in
    pe_fuzz | image_fuzz) echo "- $corpus/pe-odd $corpus/pe-fuzzed" ;;
    # memmodule_fuzz reads a flags byte and a name length first, then the image.
    memmodule_fuzz) echo "0000 $corpus/pe-odd $corpus/pe-fuzzed" ;;
    elf_fuzz) echo "- $corpus/elf-odd" ;;
    # functions_fuzz reads the first build's length first; 0 compares one image with itself.
    functions_fuzz) echo "00000000 $corpus/pe-odd $corpus/elf-odd" ;;
    # context_fuzz takes the first file's bytes from the front of its input
    # (its parameters from the back): real code makes real instructions.
    context_fuzz) echo "- $corpus/pe-odd" ;;
    skin_fuzz | skin_native_fuzz) echo "- $build/skin/varomby.vskn" ;;
    apply_line_fuzz) echo "- $root/fuzz/apply/lines" ;;
    *) echo "-" ;;
  esac
}

seed() {
  local name=$1 into=$2 prefix sources source file
  read -r prefix sources <<<"$(seeds_of "$name")"
  for source in $sources; do
    [ -e "$source" ] || continue
    while IFS= read -r -d '' file; do
      local copy="$into/$(basename "$file")"
      if [ "$prefix" = - ]; then
        cp "$file" "$copy"
      else
        { printf "$(sed 's/../\\x&/g' <<<"$prefix")"; cat "$file"; } >"$copy"
      fi
    done < <(find "$source" -type f -print0)
  done
}

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

run_target() {
  local target=$1 name dir
  name="$(basename "$target")"
  dir="$work/$name"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  seed "$name" "$dir/corpus"
  ls "$dir/corpus" | wc -l >"$dir/seeds"
  set +e
  (cd "$dir" && "$target" -max_total_time="$seconds" -timeout=25 -print_final_stats=1 \
     -artifact_prefix="$dir/artifacts/" corpus) >"$dir/log" 2>&1
  echo $? >"$dir/status"
}

echo "fuzz-smoke: ${#targets[@]} targets, ${seconds} s each, $jobs at a time"
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_target "$target" &
done
wait

failed=0
printf '%-18s %6s %10s %8s %8s %8s  %s\n' target seeds runs exec/s cov ft result
for target in "${targets[@]}"; do
  name="$(basename "$target")"
  dir="$work/$name"
  status="$(cat "$dir/status")"
  runs="$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$dir/log" | tail -1)"
  speed="$(sed -nE 's/^stat::average_exec_per_sec: *([0-9]+).*/\1/p' "$dir/log" | tail -1)"
  cov="$(grep -oE 'cov: [0-9]+' "$dir/log" | tail -1 | cut -d' ' -f2)"
  ft="$(grep -oE 'ft: [0-9]+' "$dir/log" | tail -1 | cut -d' ' -f2)"
  result=ok
  if [ "$status" != 0 ]; then
    result="FAILED (exit $status)"
    failed=1
  fi
  printf '%-18s %6s %10s %8s %8s %8s  %s\n' "$name" "$(cat "$dir/seeds")" "${runs:--}" "${speed:--}" \
    "${cov:--}" "${ft:--}" "$result"
done

for target in "${targets[@]}"; do
  name="$(basename "$target")"
  dir="$work/$name"
  [ "$(cat "$dir/status")" = 0 ] && continue
  kept="$build/fuzz-artifacts/$name"
  mkdir -p "$kept"
  cp -r "$dir/artifacts/." "$kept/" 2>/dev/null || true
  cp "$dir/log" "$kept/log"
  echo
  echo "== $name: the end of its log (all of it and the crashing input in $kept)"
  tail -n 40 "$dir/log"
done
exit $failed
