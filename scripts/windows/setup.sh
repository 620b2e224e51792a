#!/usr/bin/env bash
# Installs what the Windows build and its Wine tests need from Debian's packages: mingw-w64 for
# x64 and x86 (the POSIX thread model, for std::mutex), widl, windres, Wine, and tclsh and
# dpkg-source for Debian's SQLite and libsodium sources. Fast when all is there; exits non-zero
# when the packages cannot be installed.
set -euo pipefail

packages=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64-tools binutils-mingw-w64
          wine64 wine tcl dpkg-dev ccache)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "windows setup: installing ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=600 "${missing[@]}" >/dev/null
fi
