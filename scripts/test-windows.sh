#!/usr/bin/env bash
# Builds the Windows programs with mingw-w64 (64-bit in build-win64, 32-bit in build-win32) and runs
# the unit and end-to-end tests of both under Wine (scripts/wine-tests.sh): the 64-bit ones with
# Wine's 64-bit loader in a 64-bit prefix, the 32-bit ones (the program that ships for Windows) with
# its 32-bit loader in a 32-bit prefix. Where the kernel does not run 32-bit programs, the 32-bit run
# goes through qemu-i386 user-mode emulation (scripts/emulate-i386.sh); a machine that can do neither
# fails the run, saying why.
#   TERVAN_I386_EMULATION=always   runs the 32-bit tests under the emulation even where the kernel
#                                  runs 32-bit programs (to try the emulation's set-up there)
#   TERVAN_SKIP_WIN32_TESTS=1      leaves the 32-bit tests out (said loudly), for a machine that can
#                                  run neither them nor the emulation
# Run as root on a fresh machine, it installs the packages that are missing first.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${TERVAN_JOBS:-2}
# Wine's own loaders; the `wine` wrapper would pick one by looking at the program first.
wine64_loader=/usr/lib/wine/wine64
wine32_loader=/usr/lib/wine/wine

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

# Prints how long the step that started at $1 (bash's SECONDS) took.
took() { echo "-- took $((SECONDS - $1)) s"; }

build() {
  local dir=$1 toolchain=$2; shift 2
  local started=$SECONDS
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="cmake/$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTERVAN_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  took $started
}

echo "== Windows 64-bit build =="
build build-win64 toolchain-mingw-x86_64.cmake -DCMAKE_CROSSCOMPILING_EMULATOR="$wine64_loader"

echo "== Windows 32-bit build =="
build build-win32 toolchain-mingw-i686.cmake -DCMAKE_CROSSCOMPILING_EMULATOR="$wine32_loader"

status=0
echo "== Wine prefixes: a 32-bit one left where the 64-bit tests run is made anew =="
bash scripts/check-wine-prefix.sh || status=$?
echo "== Where the kernel refuses 32-bit programs: the refusal is recognised, a 64-bit prefix is read as win64 =="
bash scripts/check-kernel-refusal.sh || status=$?

echo "== 64-bit unit and end-to-end tests under Wine =="
started=$SECONDS
bash scripts/wine-tests.sh build-win64 win64 "$wine64_loader" || status=$?
took $started

started=$SECONDS
# Wine's 32-bit loader is a 32-bit Linux program: --runs-natively gives 126 when the kernel refuses
# to execute it (ENOEXEC), as a kernel that runs 64-bit programs only does.
native=126
if [ "${TERVAN_I386_EMULATION:-auto}" != always ]; then
  native=0
  bash scripts/emulate-i386.sh --runs-natively "$wine32_loader" --version || native=$?
fi
if [ "${TERVAN_SKIP_WIN32_TESTS:-0}" = 1 ]; then
  echo "== 32-bit tests LEFT OUT (TERVAN_SKIP_WIN32_TESTS=1): build-win32 is compiled and linked only =="
elif [ "$native" = 0 ]; then
  echo "== 32-bit unit and end-to-end tests under Wine =="
  bash scripts/wine-tests.sh build-win32 win32 "$wine32_loader" || status=$?
elif [ "$native" = 126 ]; then
  why="this kernel does not run 32-bit programs"
  [ "${TERVAN_I386_EMULATION:-auto}" != always ] || why="TERVAN_I386_EMULATION=always"
  echo "== 32-bit unit and end-to-end tests under Wine, run by qemu-i386 ($why) =="
  bash scripts/emulate-i386.sh build-win32/emulate-i386 \
    bash scripts/wine-tests.sh build-win32 win32 "$wine32_loader" emulated || status=$?
else
  echo "== 32-bit tests CANNOT RUN: $wine32_loader --version ended with status $native (not the kernel's" \
       "refusal of 32-bit programs; see its own message by running it) ==" >&2
  status=1
fi
took $started

echo "== Windows zip of the 32-bit and 64-bit programs =="
bash scripts/package-windows.sh || status=$?
exit $status
