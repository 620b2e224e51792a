#!/usr/bin/env bash
# Builds KelvoServer.dll and KelvoMenus.dll for Windows x64 (build-win64/) and x86 (build-win32/)
# with mingw-w64:
# Debian's SQLite and libsodium sources first (build-deps.sh), then one CMake build per
# architecture from windows/CMakeLists.txt. Extra arguments go to both builds' cmake --build.
set -euo pipefail
cd "$(dirname "$0")/../.."
export CCACHE_BASEDIR="$PWD"
source scripts/jobs.sh
scripts/windows/build-deps.sh
# The check programs, the add-in's test host and the wizard recorder run under Wine, which runs x64
# code only here: the x86 build makes the DLLs.
for arch in x86_64:win64:"kelvo_com_check kelvo_menus_host kelvo_wizard_recorder kelvo_menus_typelib_check" i686:win32:; do
  IFS=: read -r triplet name extra <<<"$arch"
  dir=build-$name
  cmake -S windows -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/mingw-w64-$triplet.cmake" >/dev/null
  cmake --build "$dir" -j"$KELVO_JOBS" --target KelvoServer KelvoMenus $extra "$@"
  echo "built $dir/KelvoServer.dll $dir/KelvoMenus.dll"
done
