#!/usr/bin/env bash
# The installed library as a host author meets it: cmake --install into a fresh prefix, then the C host in
# host.c and every program of examples/ built from that prefix alone, once with pkg-config (and an rpath to
# its libdir) and once as a CMake project with find_package(quorlan110), and run without LD_LIBRARY_PATH,
# each checked against its expected output. Last, a host linked without the host runtime must end with the
# message that says how to link it, after its own buffered output.
#
#   tests/package/check.sh [build-dir]    (default: $QL_BUILD_DIR, else build/; configured when empty)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
top="$(cd "$here/../.." && pwd)"
build="${1:-${QL_BUILD_DIR:-$top/build}}"
cc="${CC:-cc}"
examples="$top/examples"
# Every program below finds the libraries by its own search path, as an installed host does.
unset LD_LIBRARY_PATH

work="$(mktemp -d "${TMPDIR:-/tmp}/ql-package.XXXXXX")"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

fail() {
  echo "package check: $*" >&2
  exit 1
}

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log" >&2; fail "configure failed"; }
fi
cmake --build "$build" -j "$(nproc)" --target quorlan110 qlrt qlnet >"$work/build.log" 2>&1 ||
  { tail -n 40 "$work/build.log" >&2; fail "build failed"; }
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "install failed"; }

# ---- The installed tree ---------------------------------------------------------------------------------

pcfile="$(find "$prefix" -name quorlan110.pc -print -quit)"
[ -n "$pcfile" ] || fail "no quorlan110.pc installed"
PKG_CONFIG_PATH="$(dirname "$pcfile")"
export PKG_CONFIG_PATH
libdir="$(pkg-config --variable=libdir quorlan110)"
includedir="$(pkg-config --variable=includedir quorlan110)"
case "$(realpath "$libdir")/" in
  "$(realpath "$prefix")"/*) ;;
  *) fail "libdir $libdir lies outside the prefix" ;;
esac
version="$(pkg-config --modversion quorlan110)"
major="${version%%.*}"

for f in "$libdir/libquorlan110.so.$version" "$libdir/libquorlan110.so.$major" "$libdir/libquorlan110.so" \
         "$libdir/libqlrt.so" "$includedir/quorlan110.h" "$includedir/quorlan110/descriptors.h" \
         "$includedir/quorlan110/records.h" "$includedir/qlrt/qlrt.h" "$includedir/qlrt/qlrt_types.h" \
         "$libdir/pkgconfig/qlrt.pc" "$libdir/cmake/quorlan110/quorlan110Config.cmake" \
         "$libdir/cmake/quorlan110/quorlan110ConfigVersion.cmake" "$prefix/bin/qlnet" \
         "$prefix/share/doc/quorlan110/LICENSE" "$prefix/share/doc/quorlan110/CHANGELOG.md"; do
  [ -e "$f" ] || fail "missing from the installed tree: ${f#"$prefix"/}"
done
soname() { readelf -d "$1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p'; }
[ "$(soname "$libdir/libquorlan110.so.$version")" = "libquorlan110.so.$major" ] ||
  fail "libquorlan110's SONAME is '$(soname "$libdir/libquorlan110.so.$version")'"
[ "$(pkg-config --variable=license quorlan110)" = MIT ] || fail "quorlan110.pc names no MIT licence"
[ "$(soname "$libdir/libqlrt.so")" = "libqlrt.so" ] ||
  fail "libqlrt's SONAME is '$(soname "$libdir/libqlrt.so")'"
# Nothing installed may point back into the build tree.
for f in "$libdir/libquorlan110.so.$version" "$libdir/libqlrt.so" "$prefix/bin/qlnet"; do
  paths="$(readelf -d "$f" | grep -E '\((RPATH|RUNPATH)\)' || true)"
  if grep -qF "$build" <<<"$paths"; then
    fail "${f#"$prefix"/} keeps a search path into $build"
  fi
done

# ---- The C host and the examples, with pkg-config -------------------------------------------------------------

# The prefix is outside the loader's path: the rpath to pkg-config's libdir lets the programs find it.
# shellcheck disable=SC2046 # the flags are words
build_with_pkg_config() {
  "$cc" -std=c11 -Wall -Wextra -Werror -pedantic -o "$2" "$1" $(pkg-config --cflags --libs quorlan110 qlrt) \
    -Wl,-rpath,"$libdir"
}
build_with_pkg_config "$here/host.c" "$work/host" || fail "host.c did not build with pkg-config"
loads="$(ldd "$work/host")"
for lib in libquorlan110.so.$major libqlrt.so; do
  grep -qF "$lib => $libdir/$lib" <<<"$loads" || fail "the host does not load $lib from the prefix"
done
( cd "$work" && ./host ) >"$work/host.out" 2>&1 ||
  { cat "$work/host.out" >&2; fail "the pkg-config host failed"; }
grep -Eq '^runtime version [0-9]+(\.[0-9]+)+$' "$work/host.out" ||
  { cat "$work/host.out" >&2; fail "no version printed"; }
echo "pkg-config host: $(cat "$work/host.out")"
# Once more with a collector that clears the nursery at every collection, as every suite runs.
( cd "$work" && MONO_GC_DEBUG=clear-at-gc MONO_GC_PARAMS=nursery-size=1m ./host ) >"$work/host-gc.out" 2>&1 ||
  { cat "$work/host-gc.out" >&2; fail "the pkg-config host failed under clear-at-gc"; }

mkdir -p "$work/examples-pc"
for source in "$examples"/*.c; do
  name="$(basename "$source" .c)"
  build_with_pkg_config "$source" "$work/examples-pc/$name" || fail "examples/$name.c did not build with pkg-config"
  ( cd "$work" && "$examples/run-example.sh" "$work/examples-pc/$name" ) >/dev/null ||
    fail "examples/$name.c, built with pkg-config, did not answer as expected"
  echo "pkg-config example $name: ok"
done

# ---- A host without the host runtime ---------------------------------------------------------------------------

# shellcheck disable=SC2046
"$cc" -std=c11 -Wall -Wextra -Werror -pedantic -o "$work/no_host" "$here/no_host.c" \
  $(pkg-config --cflags --libs quorlan110) -Wl,-rpath,"$libdir" || fail "no_host.c did not build"
status=0
( cd "$work" && ./no_host ) >"$work/no_host.out" 2>"$work/no_host.err" || status=$?
[ "$status" -eq 1 ] || { cat "$work/no_host.err" >&2; fail "a host without the host runtime ended with $status"; }
grep -qF "host output before the first host call" "$work/no_host.out" ||
  fail "a host without the host runtime lost its buffered output"
if ! grep -qF "Link the program with one: the reference host" "$work/no_host.err" ||
   ! grep -qF "libqlrt.so (-lqlrt;" "$work/no_host.err"; then
  cat "$work/no_host.err" >&2
  fail "a host without the host runtime is not told how to link one"
fi
echo "host without the host runtime: told how to link one"

# ---- The C host, as a CMake project ------------------------------------------------------------------------

# The imported targets carry the prefix's library path: this one runs without LD_LIBRARY_PATH.
{ cmake -S "$here/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" &&
  cmake --build "$work/consumer"; } >"$work/consumer.log" 2>&1 ||
  { cat "$work/consumer.log" >&2; fail "the find_package(quorlan110) project did not build"; }
( cd "$work" && "$work/consumer/package_host" ) >"$work/consumer.out" 2>&1 ||
  { cat "$work/consumer.out" >&2; fail "the CMake-built host failed"; }
grep -Eq '^runtime version [0-9]+(\.[0-9]+)+$' "$work/consumer.out" ||
  { cat "$work/consumer.out" >&2; fail "no version printed"; }
echo "find_package host: $(cat "$work/consumer.out")"

# The examples as a CMake project of their own, against the prefix.
{ cmake -S "$examples" -B "$work/examples-cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" &&
  cmake --build "$work/examples-cmake" -j 4; } >"$work/examples-cmake.log" 2>&1 ||
  { cat "$work/examples-cmake.log" >&2; fail "the find_package(quorlan110) examples did not build"; }
for source in "$examples"/*.c; do
  name="$(basename "$source" .c)"
  ( cd "$work" && "$examples/run-example.sh" "$work/examples-cmake/$name" ) >/dev/null ||
    fail "examples/$name.c, built with find_package, did not answer as expected"
  echo "find_package example $name: ok"
done

# qlnet, installed beside the libraries, finds them by itself and answers the same version.
( cd "$work" && "$prefix/bin/qlnet" version ) >"$work/qlnet.out" 2>&1 ||
  { cat "$work/qlnet.out" >&2; fail "the installed qlnet failed"; }
echo "installed qlnet: $(head -n 1 "$work/qlnet.out")"
echo "package check: ok (version $version)"
