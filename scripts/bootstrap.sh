#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks, then configures and builds, with warnings as errors unless
# QL_WERROR=OFF is set. Build output goes to build/bootstrap.log; on failure the log's tail is shown.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QL_BUILD_DIR:-$top/build}"

"$top/scripts/install-packages.sh"

mkdir -p "$build"
log="$build/bootstrap.log"
if ! { cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE="${QL_BUILD_TYPE:-RelWithDebInfo}" \
         -DQL_WERROR="${QL_WERROR:-ON}" -DQL_BUILD_TESTS=ON \
         && cmake --build "$build" -j "$(nproc)"; } >"$log" 2>&1; then
  tail -n 60 "$log" >&2
  echo "Build failed; the whole log is $log" >&2
  exit 1
fi
