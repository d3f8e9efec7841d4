#!/usr/bin/env bash
# Runs an example program and checks its output: it must exit with 0 and print a line matching each
# pattern (extended regular expressions) of expected/NAME.txt.
#
#   examples/run-example.sh PROGRAM [NAME]    (NAME defaults to the program's file name)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
program="$1"
name="${2:-$(basename "$program")}"
output="$("$program" 2>&1)" || { printf '%s\n' "$output" >&2; echo "$name: exit code $?" >&2; exit 1; }
while IFS= read -r pattern; do
  grep -Eq -- "$pattern" <<<"$output" ||
    { printf '%s\n' "$output" >&2; echo "$name: no line matches $pattern" >&2; exit 1; }
done <"$here/expected/$name.txt"
echo "$name: ok"
