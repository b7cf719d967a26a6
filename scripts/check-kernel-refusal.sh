#!/usr/bin/env bash
# scripts/check-kernel-refusal.sh - checks the two readings that the Windows step makes differently
# where the kernel runs no 32-bit programs, on any machine, by making a program file that no kernel
# runs (an ELF header for a machine that does not exist: its exec fails with ENOEXEC, as a 32-bit
# program's does on such a kernel):
#   1. the detection (scripts/emulate-i386.sh --runs-natively) takes that file for the kernel's
#      refusal, and a program that runs and fails for a failure of its own;
#   2. with that file in place of Wine's 32-bit loader (a private mount namespace and a bind mount),
#      scripts/wine-tests.sh makes a 64-bit prefix and reads it as win64 while its server still runs.
# Needs root (or user namespaces) for the mount namespace. Called by scripts/test-windows.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

wine32_loader=/usr/lib/wine/wine
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

fail() { echo "check-kernel-refusal: FAILED: $*" >&2; exit 1; }

# A 32-bit little-endian ELF executable header whose machine number (0xBEEF) names no machine.
refused=$dir/no-machine
printf '\x7fELF\x01\x01\x01\0\0\0\0\0\0\0\0\0\x02\0\xef\xbe\x01\0\0\0' >"$refused"
printf '\0\x80\x04\x08\x34\0\0\0\0\0\0\0\0\0\0\0\x34\0\x20\0\0\0\0\0\0\0\0\0' >>"$refused"
chmod +x "$refused"

# What --runs-natively makes of each program, against what it must say.
expect_detection() {
  local want=$1 what=$2; shift 2
  local got=0
  bash scripts/emulate-i386.sh --runs-natively "$@" >/dev/null || got=$?
  [ "$got" = "$want" ] || fail "the detection gave status $got for $what (want $want)"
  echo "check-kernel-refusal: $what: status $got"
}
expect_detection 126 "a program file no kernel runs (taken for the kernel's refusal)" "$refused"
expect_detection 1 "a program that runs and fails (not taken for a refusal)" sh -c 'exit 126'
expect_detection 0 "a program that runs and succeeds" true

# The rest in a private mount namespace, where the 32-bit loader is that file.
private_mounts=(unshare --mount)
[ "$(id -u)" = 0 ] || private_mounts=(unshare --user --map-root-user --mount)
"${private_mounts[@]}" bash -euo pipefail -c '
  mount --bind "$1" "$2"
  status=0
  bash scripts/emulate-i386.sh --runs-natively "$2" --version >/dev/null || status=$?
  [ "$status" = 126 ] || { echo "Wine'"'"'s 32-bit loader replaced by the file gave status $status, not 126" >&2; exit 1; }
  bash scripts/wine-tests.sh "$3" win64 /usr/lib/wine/wine64
' check "$refused" "$wine32_loader" "$dir" >"$dir/output" 2>&1 ||
  fail "with the 32-bit loader unrunnable: $(cat "$dir/output")"
# The reproduction took: the prefix's 32-bit half could not be made.
[ ! -e "$dir/wineprefix/drive_c/windows/syswow64/rundll32.exe" ] ||
  fail "the 32-bit loader ran after all (the prefix has a 32-bit half): the check proves nothing"
made=$(python3 scripts/wine-prefix-width.py "$dir/wineprefix")
[ "$made" = win64 ] || fail "after its server stopped, the prefix reads '$made', not win64"
echo "check-kernel-refusal: with Wine's 32-bit loader unrunnable, a 64-bit prefix is made and read as win64"
