#!/usr/bin/env bash
# Builds Tervan and runs every test: the unit tests and end-to-end tests of the normal build, the unit
# tests again under AddressSanitizer and UndefinedBehaviorSanitizer, those that start threads under
# ThreadSanitizer, bounded fuzz runs, and the Windows builds with their 64-bit and 32-bit tests under
# Wine (the 32-bit ones under qemu-i386 where the kernel runs no 32-bit code: scripts/test-windows.sh).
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

source scripts/suite.sh
# run_suite DIR [CMAKE_OPTIONS...] [-- CTEST_OPTIONS...]
run_suite() {
  local dir=$1; shift
  local configure=() select=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do configure+=("$1"); shift; done
  [ $# -gt 0 ] && shift && select=("$@")
  configure_suite "$dir" "${configure[@]}"
  cmake --build "$dir" -j "$jobs"
  run_ctest "$dir" "${select[@]}"
}

echo "== The test command's own checks: cached TERVAN_TESTS=OFF is overridden, no tests is a failure =="
python3 -m unittest discover -s tests/scripts -t tests/scripts

echo "== Build and tests =="
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo

echo "== Package: the .deb installed as a service on a bare Debian root (debootstrap chroot) =="
bash scripts/check-package.sh build

echo "== Unit tests under AddressSanitizer and UndefinedBehaviorSanitizer =="
ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DTERVAN_SANITIZE=ON

echo "== Unit tests that start threads, under ThreadSanitizer =="
# Every suite whose tests start a thread: connect workers and their scheduler, the console writer
# (every logged line), the writer of Tervan.log, the status server, the server-list connect, the
# frame loop's wake-up and its passes, the reader of Tervan.cfg, the writer of the crash record.
# Left out: EventLog, whose check of a 20,000-character line with std::regex recurses deeper than
# ThreadSanitizer's shadow call stack holds (it crashes inside the sanitizer; the console writer is
# covered by every other suite that logs), and the stack-size test, since ThreadSanitizer enlarges
# every thread's stack for its own bookkeeping.
tsan_suites='Thread.*|ProcessLock|Connect.*|DroppedChatConnect|HangingConnect'
tsan_suites+='|RelayFaults|Listener|ListenerAccept|SocketTCP|SocketPollerWake|FrameLoop|FrameLoopWait'
tsan_suites+='|ConsolePosix|ConsoleOutputPosix|StatusObject|QuitRequestPosix|LogFileWriter'
tsan_suites+='|FairPasses|SettingsInBackground|SpentSettingsLists|CrashRecordWriter'
TSAN_OPTIONS=${TSAN_OPTIONS:-"halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp"} \
  run_suite build-tsan -DCMAKE_BUILD_TYPE=Debug -DTERVAN_TSAN=ON -- -R "^($tsan_suites)\\." \
  -E '^ThreadPosix\.ThreadGetsTheStackSize'

if [ "${TERVAN_SKIP_FUZZ:-0}" != 1 ]; then
  echo "== Bounded fuzz runs =="
  bash scripts/fuzz.sh
fi

if [ "${TERVAN_SKIP_WINDOWS:-0}" != 1 ]; then
  echo "== Windows builds and their 64-bit and 32-bit tests under Wine =="
  bash scripts/test-windows.sh
fi

print_skips
