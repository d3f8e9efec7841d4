#!/usr/bin/env bash
# Every tracked C and C++ file is as the repository's .clang-format lays it out; names the files that are not.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$top"
mapfile -t files < <(git ls-files '*.h' '*.hpp' '*.c' '*.cc' '*.cpp')
if ! out=$(clang-format --dry-run -Werror "${files[@]}" 2>&1); then
    printf '%s\n' "$out" | grep -oE '^[^: ]+\.(h|hpp|c|cc|cpp):' | sort -u | sed 's/:$/: not clang-formatted (clang-format -i)/' >&2
    exit 1
fi
echo "clang-format: ${#files[@]} files ok"
