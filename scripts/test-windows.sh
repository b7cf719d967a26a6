#!/usr/bin/env bash
# Builds the Windows programs with mingw-w64 (64-bit in build-win64, 32-bit in build-win32) and runs
# the unit and end-to-end tests of both under Wine: the 64-bit ones with Wine's 64-bit loader, the
# 32-bit ones (the program that ships for Windows) with its 32-bit loader in a 32-bit prefix. The
# 32-bit run needs a kernel that executes 32-bit programs; where it does not, the script says so and
# leaves that run out.
# Run as root on a fresh machine, it installs the packages that are missing first.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${TERVAN_JOBS:-2}
# Wine's own loaders; the `wine` wrapper would pick one by looking at the program first.
wine64_loader=/usr/lib/wine/wine64
wine32_loader=/usr/lib/wine/wine
# One server serves a prefix of either width; the 64-bit one where it is installed.
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=/usr/lib/wine/wineserver32

source scripts/packages.sh
have cmake || need_packages+=(cmake)
have make || need_packages+=(make)
have python3 || need_packages+=(python3)
need_e2e_packages
have x86_64-w64-mingw32-g++-posix || need_packages+=(g++-mingw-w64-x86-64)
have i686-w64-mingw32-g++-posix || need_packages+=(g++-mingw-w64-i686)
[ -x "$wine64_loader" ] || need_packages+=(wine64)
[ -f /usr/src/googletest/CMakeLists.txt ] || need_packages+=(googletest)
if [ ! -x "$wine32_loader" ]; then
  need_packages+=(wine wine32:i386)
  # The 32-bit Wine comes from the i386 side of the archive.
  if [ "$(id -u)" = 0 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
  fi
fi
install_needed_packages --no-install-recommends
[ -x "$wineserver" ] || wineserver=/usr/lib/wine/wineserver64

build() {
  local dir=$1 toolchain=$2; shift 2
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="cmake/$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTERVAN_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

echo "== Windows 64-bit build =="
build build-win64 toolchain-mingw-x86_64.cmake -DCMAKE_CROSSCOMPILING_EMULATOR="$wine64_loader"

echo "== Windows 32-bit build =="
build build-win32 toolchain-mingw-i686.cmake -DCMAKE_CROSSCOMPILING_EMULATOR="$wine32_loader"

export WINEDEBUG=-all
# No prompts to install Mono or Gecko, which the programs do not use.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Whatever the tests leave running in a prefix ends with the script.
stop_wineserver() { [ -n "${WINEPREFIX:-}" ] && "$wineserver" -k >/dev/null 2>&1 || true; }
trap stop_wineserver EXIT

# Runs one build directory's tests in a prefix of its own below it (arch: win32 or win64), with one
# wineserver that stays up for the whole run instead of one per program start.
run_under_wine() {
  local dir=$1 arch=$2 loader=$3
  export WINEPREFIX="$PWD/$dir/wineprefix" WINEARCH=$arch
  mkdir -p "$WINEPREFIX" # the server starts in the prefix, before wineboot fills it
  "$wineserver" -p
  # Making the prefix takes a while; do it once before tests start the programs side by side. The
  # first program of a fresh server boots the prefix and waits for it; an explicit `wineboot --init`
  # would boot it a second time, with a second service manager that answers every other request
  # (the service test then sees a service come and go).
  "$loader" cmd.exe /c exit >/dev/null 2>&1 || true
  # One at a time: Wine makes every program start and socket call slower, and the end-to-end tests'
  # time limits assume that the unit tests do not compete with them for the processors.
  local status=0
  ctest --test-dir "$dir" --output-on-failure -j 1 || status=$?
  "$wineserver" -k >/dev/null 2>&1 || true
  unset WINEPREFIX WINEARCH
  return $status
}

status=0
echo "== 64-bit unit and end-to-end tests under Wine =="
run_under_wine build-win64 win64 "$wine64_loader" || status=$?
# Wine's 32-bit loader is a 32-bit Linux program: it runs only where the kernel executes those.
if "$wine32_loader" --version >/dev/null 2>&1; then
  echo "== 32-bit unit and end-to-end tests under Wine =="
  run_under_wine build-win32 win32 "$wine32_loader" || status=$?
else
  echo "== 32-bit tests LEFT OUT: this kernel does not execute 32-bit programs (Wine's 32-bit loader fails" \
       "to start), so build-win32 is compiled and linked only =="
fi

echo "== Windows zip of the 32-bit and 64-bit programs =="
bash scripts/package-windows.sh || status=$?
exit $status
