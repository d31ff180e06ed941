#!/usr/bin/env bash
# Checks that the folders of src/ form layers: no folder includes a folder
# that includes it back, directly or through others. Prints the folder
# graph's loop and exits 1 when there is one.
#   scripts/check-include-layers.sh [ROOT]
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root"
# "A B" for every file in src/A/ that includes "B/..." (B another folder).
edges=$(grep -rHoE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[a-z_0-9]+/' src \
          --include='*.h' --include='*.cpp' --include='*.c' |
        sed -E 's#^src/([a-z_0-9]+)/[^:]*:.*"([a-z_0-9]+)/$#\1 \2#' |
        awk '$1 != $2 && system("test -d src/" $2) == 0' | sort -u)
if ! loops=$(printf '%s\n' "$edges" | tsort 2>&1 >/dev/null); then
  printf '%s\n' "$loops" >&2
  echo "check-include-layers: folders of src/ include each other" >&2
  exit 1
fi
echo "src/ folders form layers ($(printf '%s\n' "$edges" | wc -l) folder dependencies, no loop)"
