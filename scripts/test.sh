#!/usr/bin/env bash
# Builds Tervan and runs every test: the unit tests and end-to-end tests of the normal build, the unit
# tests again under AddressSanitizer and UndefinedBehaviorSanitizer, bounded fuzz runs, and the Windows
# builds with their 64-bit and 32-bit tests under Wine (the 32-bit ones under qemu-i386 where the
# kernel runs no 32-bit code: scripts/test-windows.sh).
#   TERVAN_SKIP_FUZZ=1, TERVAN_SKIP_WINDOWS=1   leave those steps out (for a quicker local run)
# Run as root on a fresh machine, it installs the packages that are missing first.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${TERVAN_JOBS:-2}

source scripts/packages.sh
have cmake || need_packages+=(cmake)
have g++ || need_packages+=(g++)
have make || need_packages+=(make)
have python3 || need_packages+=(python3)
need_e2e_packages
have clang++ || need_packages+=(clang)
[ -n "$(ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a 2>/dev/null)" ] || need_packages+=(libclang-rt-14-dev)
[ -f /usr/include/gtest/gtest.h ] || need_packages+=(libgtest-dev)
have valgrind || need_packages+=(valgrind) # the memcheck scenario of the end-to-end tests
have strace || need_packages+=(strace)     # the end-to-end check that default settings look no name up
install_needed_packages

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DTERVAN_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

echo "== Build and tests =="
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo

echo "== Package: the .deb unpacked into a temporary directory, started and stopped =="
bash scripts/check-package.sh build

echo "== Unit tests under AddressSanitizer and UndefinedBehaviorSanitizer =="
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DTERVAN_SANITIZE=ON

if [ "${TERVAN_SKIP_FUZZ:-0}" != 1 ]; then
  echo "== Bounded fuzz runs =="
  bash scripts/fuzz.sh
fi

if [ "${TERVAN_SKIP_WINDOWS:-0}" != 1 ]; then
  echo "== Windows builds and their 64-bit and 32-bit tests under Wine =="
  bash scripts/test-windows.sh
fi
