#!/usr/bin/env bash
# scripts/bootstrap.sh on a scratch tree: a small CMake project whose one program stands where qlnet stands,
# and a package step that only counts its runs. The first run builds and says so; a run with nothing changed
# is silent and builds nothing, as after a documentation edit; an edited, added or removed file, other
# settings, a missing program or a failed build make it build again; a file edited during a build is built by
# the next run; two runs at once build once.
set -euo pipefail
source_top="$1"
scratch="$(mktemp -d /tmp/qlnet-bootstrap-XXXXXX)"
trap '[[ -n ${KEEP:-} ]] || rm -rf "$scratch"' EXIT
tree="$scratch/tree"
build="$scratch/build"
mkdir -p "$tree/scripts" "$tree/tools/qlnet"
cp "$source_top/scripts/bootstrap.sh" "$tree/scripts/"
cat >"$tree/scripts/install-packages.sh" <<EOF
#!/usr/bin/env bash
echo installed >>"$scratch/installs"
EOF
chmod +x "$tree/scripts/install-packages.sh"
cat >"$tree/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(scratch C)
add_subdirectory(tools/qlnet)
EOF
# The custom target stands for someone editing a source while the build runs: it touches main.c once, when
# asked to by a file outside the tree.
cat >"$scratch/edit.sh" <<EOF
if [ -f "$scratch/edit-once" ]; then rm "$scratch/edit-once"; touch "$tree/tools/qlnet/main.c"; fi
EOF
cat >"$tree/tools/qlnet/CMakeLists.txt" <<EOF
add_executable(qlnet main.c)
add_custom_target(edit_during_build ALL COMMAND sh "$scratch/edit.sh")
EOF
write_main() { printf '#include <stdio.h>\nint main(void) { puts("%s"); return 0; }\n' "$1" >"$tree/tools/qlnet/main.c"; }
write_main one

failures=0
check() { # description, then a command that must succeed
  local what="$1"
  shift
  if ! "$@"; then
    echo "FAILED: $what" >&2
    failures=$((failures + 1))
  fi
}
bootstrap_with() { # runs it with the settings given, keeping its status, standard output and standard error
  status=0
  env "$@" QL_BUILD_DIR="$build" QL_JOBS=2 "$tree/scripts/bootstrap.sh" >"$scratch/out" 2>"$scratch/err" ||
    status=$?
  out="$(<"$scratch/out")"
  err="$(<"$scratch/err")"
}
bootstrap() { bootstrap_with QL_BUILD_TYPE=RelWithDebInfo; }
contains() { [[ $1 == *"$2"* ]]; }
installs() { wc -l <"$scratch/installs"; }
program() { "$build/tools/qlnet/qlnet"; }

bootstrap
check "the first run succeeds" test "$status" -eq 0
check "the first run says it is a first build" contains "$err" "first build into $build"
check "the first run says it configures" contains "$err" "configuring (RelWithDebInfo"
check "the first run shows the build tool's progress" contains "$err" "[100%]"
check "the first run checks the packages" test "$(installs)" -eq 1
check "the first run builds the program" test "$(program)" = one
check "nothing goes to standard output" test -z "$out"

bootstrap
check "an up-to-date run succeeds" test "$status" -eq 0
check "an up-to-date run is silent" test -z "$err$out"
check "an up-to-date run skips the packages" test "$(installs)" -eq 1

write_main two
bootstrap
check "an edited source is named" contains "$err" "tools/qlnet/main.c changed"
check "an edited source is built" test "$(program)" = two
bootstrap
check "and then nothing is left to do" test -z "$err"

echo "# notes" >"$tree/NOTES.md"
bootstrap
check "a new Markdown document is no build input" test -z "$err"

touch "$tree/tools/qlnet/added.h"
bootstrap
check "an added file makes a build" contains "$err" "building"
rm "$tree/tools/qlnet/added.h"
bootstrap
check "a removed file makes a build" contains "$err" "building"

bootstrap_with QL_BUILD_TYPE=Release
check "another build type configures again" contains "$err" "configuring (Release"
check "the cache has the new type" grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt"
bootstrap_with QL_BUILD_TYPE=Release
check "the same type again is silent" test -z "$err"
bootstrap_with QL_BUILD_TYPE=Release QL_WERROR=OFF
check "another warning setting configures again" contains "$err" "warnings as errors: OFF"
bootstrap
check "back to the default type" contains "$err" "configuring (RelWithDebInfo"

rm "$build/tools/qlnet/qlnet"
bootstrap
check "a missing program is built" test "$(program)" = two

printf 'int main(void) { return }\n' >"$tree/tools/qlnet/main.c"
bootstrap
check "a failed build exits 1" test "$status" -eq 1
check "a failed build says where its log is" contains "$err" "the build failed; the whole log is $build/bootstrap.log"
check "a failed build shows the compiler's error" contains "$err" "error"
bootstrap
check "a failed build is tried again" test "$status" -eq 1
write_main three
bootstrap
check "the repaired source is built" test "$(program)" = three

touch "$scratch/edit-once"
write_main five
bootstrap
check "the build that saw an edit succeeds" test "$status" -eq 0
check "the edit was made" test ! -e "$scratch/edit-once"
bootstrap
check "a file edited during the build is built by the next run" contains "$err" "main.c changed"
bootstrap
check "after which nothing is left" test -z "$err"

write_main four
QL_BUILD_DIR="$build" QL_JOBS=2 "$tree/scripts/bootstrap.sh" 2>"$scratch/err1" &
first=$!
QL_BUILD_DIR="$build" QL_JOBS=2 "$tree/scripts/bootstrap.sh" 2>"$scratch/err2" &
second=$!
wait "$first" && wait "$second"
check "two runs at once build once" test "$(cat "$scratch/err1" "$scratch/err2" | grep -c 'bootstrap: building')" -eq 1
check "and both see the new program" test "$(program)" = four

((failures == 0)) && echo "bootstrap: all checks passed"
exit $((failures > 0))
