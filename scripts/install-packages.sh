#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and any named as arguments, when missing (with
# sudo when not root).
set -euo pipefail

# libmono-system-runtime4.0-cil also carries System.Runtime.Remoting.dll (remoting channels).
packages=(
  cmake g++ make pkg-config clang-format
  libmono-2.0-dev mono-runtime mono-mcs
  libmono-corlib4.5-cil libmono-system4.0-cil libmono-system-xml4.0-cil
  libmono-system-windows-forms4.0-cil libmono-system-drawing4.0-cil libgdiplus libmono-system-runtime4.0-cil
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev libcli11-dev
  libnewtonsoft-json5.0-cil libedit-dev
  xvfb xauth g++-multilib
)

packages+=("$@")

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
