#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks, then configures and builds, with warnings as errors unless
# QL_WERROR=OFF is set. Build output goes to build/bootstrap.log; on failure the log's tail is shown.
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${QL_BUILD_DIR:-$top/build}"

# libmono-system-runtime4.0-cil also carries System.Runtime.Remoting.dll (remoting channels).
packages=(
  cmake g++ make pkg-config clang-format
  libmono-2.0-dev mono-runtime mono-mcs
  libmono-corlib4.5-cil libmono-system4.0-cil libmono-system-xml4.0-cil
  libmono-system-windows-forms4.0-cil libmono-system-drawing4.0-cil libgdiplus libmono-system-runtime4.0-cil
  libffi-dev libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev libcli11-dev
  xvfb xauth g++-multilib
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}" >&2
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq >&2
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

mkdir -p "$build"
log="$build/bootstrap.log"
if ! { cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE="${QL_BUILD_TYPE:-RelWithDebInfo}" \
         -DQL_WERROR="${QL_WERROR:-ON}" \
         && cmake --build "$build" -j "$(nproc)"; } >"$log" 2>&1; then
  tail -n 60 "$log" >&2
  echo "Build failed; the whole log is $log" >&2
  exit 1
fi
