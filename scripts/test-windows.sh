#!/usr/bin/env bash
# Builds the Windows programs with mingw-w64 (64-bit in build-win64, 32-bit in build-win32) and runs
# the 64-bit unit and end-to-end tests under Wine. The 32-bit build is compiled and linked only:
# running it needs a kernel that executes 32-bit code.
# Run as root on a fresh machine, it installs the packages that are missing first.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${TERVAN_JOBS:-2}
# Wine's own loader for 64-bit programs; the `wine` wrapper would look for a 32-bit Wine as well.
wine_loader=/usr/lib/wine/wine64

source scripts/packages.sh
have cmake || need_packages+=(cmake)
have make || need_packages+=(make)
have python3 || need_packages+=(python3)
need_e2e_packages
have x86_64-w64-mingw32-g++-posix || need_packages+=(g++-mingw-w64-x86-64)
have i686-w64-mingw32-g++-posix || need_packages+=(g++-mingw-w64-i686)
[ -x "$wine_loader" ] || need_packages+=(wine64)
[ -f /usr/src/googletest/CMakeLists.txt ] || need_packages+=(googletest)
install_needed_packages

build() {
  local dir=$1 toolchain=$2; shift 2
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="cmake/$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTERVAN_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

echo "== Windows 64-bit build =="
build build-win64 toolchain-mingw-x86_64.cmake -DCMAKE_CROSSCOMPILING_EMULATOR="$wine_loader"

echo "== Windows 32-bit build (compiled and linked, not run) =="
build build-win32 toolchain-mingw-i686.cmake

echo "== 64-bit unit and end-to-end tests under Wine =="
# A prefix of its own below the build directory, so nothing outside the build is touched.
export WINEPREFIX="$PWD/build-win64/wineprefix"
export WINEDEBUG=-all
# No prompts to install Mono or Gecko, which the programs do not use.
export WINEDLLOVERRIDES="mscoree,mshtml="
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=/usr/lib/wine/wineserver
# Whatever the tests leave running in the prefix ends with the script.
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT
# Making the prefix takes a while; do it once before tests start the programs side by side.
"$wine_loader" wineboot.exe --init >/dev/null 2>&1 || true
"$wineserver" -w
# One at a time: Wine makes every program start and socket call slower, and the end-to-end tests'
# time limits assume that the unit tests do not compete with them for the processors.
ctest --test-dir build-win64 --output-on-failure -j 1

echo "== Windows zip of the 32-bit and 64-bit programs =="
bash scripts/package-windows.sh
