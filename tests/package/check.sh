#!/usr/bin/env bash
# The installed library as a host author meets it: cmake --install into a fresh prefix, then the C host in
# host.c built from that prefix alone, once with pkg-config and once as a CMake project with
# find_package(quorlan110), and run.
#
#   tests/package/check.sh [build-dir]    (default: $QL_BUILD_DIR, else build/; configured when empty)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
top="$(cd "$here/../.." && pwd)"
build="${1:-${QL_BUILD_DIR:-$top/build}}"
cc="${CC:-cc}"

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
         "$libdir/cmake/quorlan110/quorlan110ConfigVersion.cmake" "$prefix/bin/qlnet"; do
  [ -e "$f" ] || fail "missing from the installed tree: ${f#"$prefix"/}"
done
soname() { readelf -d "$1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p'; }
[ "$(soname "$libdir/libquorlan110.so.$version")" = "libquorlan110.so.$major" ] ||
  fail "libquorlan110's SONAME is '$(soname "$libdir/libquorlan110.so.$version")'"
[ "$(soname "$libdir/libqlrt.so")" = "libqlrt.so" ] ||
  fail "libqlrt's SONAME is '$(soname "$libdir/libqlrt.so")'"
# Nothing installed may point back into the build tree.
for f in "$libdir/libquorlan110.so.$version" "$libdir/libqlrt.so" "$prefix/bin/qlnet"; do
  paths="$(readelf -d "$f" | grep -E '\((RPATH|RUNPATH)\)' || true)"
  if grep -qF "$build" <<<"$paths"; then
    fail "${f#"$prefix"/} keeps a search path into $build"
  fi
done

# ---- The C host, with pkg-config ---------------------------------------------------------------------------

# shellcheck disable=SC2046 # the flags are words
"$cc" -std=c11 -Wall -Wextra -Werror -pedantic -o "$work/host" "$here/host.c" \
  $(pkg-config --cflags --libs quorlan110 qlrt) || fail "host.c did not build with pkg-config"
loads="$(LD_LIBRARY_PATH="$libdir" ldd "$work/host")"
for lib in libquorlan110.so.$major libqlrt.so; do
  grep -qF "$lib => $libdir/$lib" <<<"$loads" || fail "the host does not load $lib from the prefix"
done
( cd "$work" && LD_LIBRARY_PATH="$libdir" ./host ) >"$work/host.out" 2>&1 ||
  { cat "$work/host.out" >&2; fail "the pkg-config host failed"; }
grep -Eq '^runtime version [0-9]+(\.[0-9]+)+$' "$work/host.out" ||
  { cat "$work/host.out" >&2; fail "no version printed"; }
echo "pkg-config host: $(cat "$work/host.out")"
# Once more with a collector that clears the nursery at every collection, as every suite runs.
( cd "$work" && LD_LIBRARY_PATH="$libdir" MONO_GC_DEBUG=clear-at-gc MONO_GC_PARAMS=nursery-size=1m ./host ) \
  >"$work/host-gc.out" 2>&1 ||
  { cat "$work/host-gc.out" >&2; fail "the pkg-config host failed under clear-at-gc"; }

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

# qlnet, installed beside the libraries, finds them by itself and answers the same version.
( cd "$work" && "$prefix/bin/qlnet" version ) >"$work/qlnet.out" 2>&1 ||
  { cat "$work/qlnet.out" >&2; fail "the installed qlnet failed"; }
echo "installed qlnet: $(head -n 1 "$work/qlnet.out")"
echo "package check: ok (version $version)"
