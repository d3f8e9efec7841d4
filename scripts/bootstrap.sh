#!/usr/bin/env bash
# Makes the build ready: installs what a fresh Debian machine lacks, then configures and builds, with warnings
# as errors unless QL_WERROR=OFF is set, into QL_BUILD_DIR (default build/) as QL_BUILD_TYPE (default
# RelWithDebInfo), QL_JOBS jobs at a time (default: one a processor). Says what it does on standard error; the
# build tool's whole output goes to <build>/bootstrap.log, and on failure the log's tail is shown.
#
# When the last good build had the same settings and no input is newer than it, it does nothing and says
# nothing: that check is a find over the tree's inputs and a test of the package database, a few milliseconds,
# so ./qlnet and ./run-tests call it every time. Inputs are every file and folder of the tree outside .git and
# the build folders (a folder's time changes when a file in it is added, removed or renamed), except the
# Markdown documents, which no build step reads.
set -euo pipefail
# No subshells or helper programs before the check: each would cost a millisecond or more.
here="${BASH_SOURCE[0]%/*}"
[[ $here == "${BASH_SOURCE[0]}" ]] && here=.
start="$PWD"
cd "$here/.."
top="$PWD"
cd "$start"
build="${QL_BUILD_DIR:-$top/build}"
[[ $build == /* ]] || build="$start/$build"
build="${build%/}"
type="${QL_BUILD_TYPE:-RelWithDebInfo}"
werror="${QL_WERROR:-ON}"
settings="source=$top type=$type werror=$werror tests=ON"
stamp="$build/.bootstrap-stamp"
packages=/var/lib/dpkg/status

# Prints the first input newer than the stamp, if any.
newer_input() {
  find "$top" -mindepth 1 \( -path "$top/.git" -o -path "$top/.cache" -o -path "$top/build*" -o -path "$build" \
    -o -name compile_commands.json -o -name 'mono_crash.*' -o -name '*.md' \) -prune -o -newer "$stamp" -print -quit
}

up_to_date() {
  local recorded=""
  [[ -f $stamp && -x $build/tools/qlnet/qlnet ]] || return 1
  read -r recorded <"$stamp" || true
  [[ $recorded == "$settings" ]] || return 1
  [[ ! $packages -nt $stamp ]] || return 1
  [[ -z "$(newer_input)" ]]
}

up_to_date && exit 0

say() { echo "bootstrap: $*" >&2; }

# The build tool's progress lines ("[ 42%] Building CXX object ..."): on a terminal as one line rewritten in
# place, otherwise one a line.
show_progress() {
  local line
  if [[ -t 2 ]]; then
    while IFS= read -r line; do
      [[ $line == "["*"%]"* ]] && printf '\r\033[K%.100s' "$line" >&2
    done
    printf '\r\033[K' >&2
  else
    while IFS= read -r line; do
      [[ $line == "["*"%]"* ]] && printf '%s\n' "$line" >&2
    done
  fi
  return 0
}

mkdir -p "$build"
# One bootstrap at a time for a build folder; whoever waited finds the work done.
exec {lock}>"$build/.bootstrap.lock"
flock "$lock"
up_to_date && exit 0

if [[ ! -f $build/CMakeCache.txt ]]; then
  say "first build into $build: packages, configuration and a full build take a few minutes"
elif [[ -f $stamp && "$(<"$stamp")" == "$settings" ]]; then
  why="$(newer_input)"
  say "rebuilding $build: ${why:-the package database} changed"
else
  say "rebuilding $build for $settings"
fi

say "checking the Debian packages the build needs"
"$top/scripts/install-packages.sh"

# Made before the build starts, so that a file edited while it runs is newer than the stamp and is built next
# time; it becomes the stamp when the build has succeeded.
next="$stamp.next"
printf '%s' "$settings" >"$next"

log="$build/bootstrap.log"
: >"$log"
fail() {
  tail -n 60 "$log" >&2
  say "the build failed; the whole log is $log"
  exit 1
}

say "configuring ($type, warnings as errors: $werror)"
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE="$type" -DQL_WERROR="$werror" -DQL_BUILD_TESTS=ON >>"$log" 2>&1 ||
  fail
jobs="${QL_JOBS:-$(nproc)}"
say "building with $jobs jobs"
cmake --build "$build" -j "$jobs" 2>&1 | tee -a "$log" | show_progress || fail

mv -f "$next" "$stamp"
say "done"
