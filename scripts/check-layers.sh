#!/usr/bin/env bash
# The source layers, lowest first: support, platform, lib, commands, shell. A file includes only its
# own layer and lower ones. Inside src/commands a concern reaches another one only through that
# concern's public header, commands/<concern>/<concern>.hpp.
#   bash scripts/check-layers.sh [<repo-root>]   (exit 1 and one line per offending include)
set -euo pipefail
root=${1:-.}
layers=(support platform lib commands shell)
found=0

for ((i = 0; i + 1 < ${#layers[@]}; i++)); do
  [[ -d $root/src/${layers[i]} ]] || continue
  higher=$(IFS='|'; echo "${layers[*]:i+1}")
  while IFS= read -r hit; do
    echo "src/${hit#"$root"/src/}: ${layers[i]} includes a higher layer"
    found=$((found + 1))
  done < <(grep -rnE "^#include \"($higher)/" "$root/src/${layers[i]}" || true)
done

for dir in "$root"/src/commands/*/; do
  [[ -d $dir ]] || continue
  concern=$(basename "$dir")
  while IFS= read -r hit; do
    target=${hit##*#include \"}
    target=${target%\"*}
    other=$(cut -d/ -f2 <<<"$target")
    [[ $other == "$concern" || $target == "commands/$other/$other.hpp" ]] && continue
    echo "src/${hit#"$root"/src/}: $concern reaches past the public header of $other"
    found=$((found + 1))
  done < <(grep -rnE '^#include "commands/[a-z_]+/[a-z_]+\.hpp"' "$dir" || true)
done

echo "layering: $found violations"
((found == 0))
