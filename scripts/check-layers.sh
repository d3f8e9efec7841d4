#!/usr/bin/env bash
# The folders of src/ are layers, top to bottom as listed here (and in the README): a folder includes only
# itself and folders below it. Fails, naming each include that points up or at a folder not listed.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
layers=(entry events runtime convert reflect core platform)

rank() {
    local i
    for i in "${!layers[@]}"; do [ "${layers[$i]}" = "$1" ] && { echo "$i"; return; }; done
    echo -1
}

status=0
for dir in "$top"/src/*/; do
    folder=$(basename "$dir")
    own=$(rank "$folder")
    if [ "$own" -lt 0 ]; then
        echo "src/$folder/ is not among the layers (${layers[*]}): place it in scripts/check-layers.sh and the README" >&2
        status=1
        continue
    fi
    while IFS=: read -r file line used; do
        target=$(rank "$used")
        if [ "$target" -ge 0 ] && [ "$target" -lt "$own" ]; then
            echo "${file#"$top"/}:$line: src/$folder/ includes $used/, a layer above it" >&2
            status=1
        fi
    done < <(grep -EHno '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[A-Za-z0-9_]+/' -r "$dir" --include='*.h' --include='*.cpp' --include='*.S' --include='*.inc' |
             sed -E 's/^([^:]+):([0-9]+):.*"([A-Za-z0-9_]+)\/$/\1:\2:\3/')
done
[ "$status" -eq 0 ] && echo "layers of src/ (${layers[*]}): ok"
exit "$status"
