#!/usr/bin/env bash
# Checks that the folders of src/ form the layers of docs/architecture.md:
# every folder has a declared layer, no file includes a folder of a higher
# layer, and folders of one layer do not include each other in a loop.
# Prints each include that goes up (or the loop) and exits 1.
#   scripts/check-include-layers.sh [ROOT]
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root"

# Layers from the top (1) down; a folder includes only folders of its own
# layer or of the layers below it.
layers='
app 1
cli 1
window 2
skin_host 2
ui 3
compare 4
context 4
disasm 4
log 4
apply 4
functions 4
memmodule 4
pe 5
elf 5
image 6
common 7
'
declare -A layer
while read -r folder number; do
  [ -n "$folder" ] && layer[$folder]=$number
done <<<"$layers"

failed=0
for dir in src/*/; do
  folder=$(basename "$dir")
  if [ -z "${layer[$folder]:-}" ]; then
    echo "check-include-layers: src/$folder has no layer; declare it here and in docs/architecture.md" >&2
    failed=1
  fi
done

# "FILE:LINE A B" for every include in src/A/ of "B/..." (B another folder of src/).
includes=$(grep -rHnoE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[a-z_0-9]+/' src \
             --include='*.h' --include='*.cpp' --include='*.c' |
           sed -E 's#^(src/([a-z_0-9]+)/[^:]*:[0-9]+):.*"([a-z_0-9]+)/$#\1 \2 \3#' |
           awk '$2 != $3 && system("test -d src/" $3) == 0')
while read -r where from to; do
  [ -n "$where" ] || continue
  from_layer=${layer[$from]:-}
  to_layer=${layer[$to]:-}
  [ -n "$from_layer" ] && [ -n "$to_layer" ] || continue
  if [ "$to_layer" -lt "$from_layer" ]; then
    echo "check-include-layers: $where: $from (layer $from_layer) includes $to (layer $to_layer), a layer above" >&2
    failed=1
  fi
done <<<"$includes"

edges=$(awk '{ print $2, $3 }' <<<"$includes" | sort -u)
if ! loops=$(printf '%s\n' "$edges" | tsort 2>&1 >/dev/null); then
  printf '%s\n' "$loops" >&2
  echo "check-include-layers: folders of src/ include each other" >&2
  failed=1
fi
[ "$failed" -eq 0 ] || exit 1
echo "src/ folders keep their layers ($(printf '%s\n' "$edges" | wc -l) folder dependencies, none upwards, no loop)"
