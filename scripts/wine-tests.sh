#!/usr/bin/env bash
# scripts/wine-tests.sh - runs one Windows build directory's unit and end-to-end tests under Wine, in a
# Wine prefix of its own below it, with one wineserver that stays up for the whole run.
#   bash scripts/wine-tests.sh DIR ARCH LOADER [emulated]
#     ARCH     win64 or win32: the prefix is made (and if need be remade) as that
#     LOADER   Wine's loader of the same width (/usr/lib/wine/wine64 or /usr/lib/wine/wine)
#     emulated the loader runs under qemu-i386 (scripts/emulate-i386.sh): leaves out the tests that
#              the emulator cannot run, saying which and why
# Called by scripts/test-windows.sh once Wine is installed.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=$1 arch=$2 loader=$3 emulated=${4:-}

# The 64-bit server, whatever the prefix: one server serves prefixes of either width, and a new
# prefix gets the width of the server that makes it (WINEARCH is read by the server), so a 32-bit
# server would make even a win64 prefix 32-bit.
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || { echo "wine-tests: $wineserver is missing (package wine64)" >&2; exit 1; }

export WINEPREFIX="$(cd "$dir" && pwd)/wineprefix" WINEARCH=$arch
export WINEDEBUG=-all
# No prompts to install Mono or Gecko, which the programs do not use.
export WINEDLLOVERRIDES="mscoree,mshtml="

# The width of a prefix (win64 or win32), empty for one whose making did not get that far.
prefix_arch() { python3 scripts/wine-prefix-width.py "$WINEPREFIX"; }

# A prefix of the other width, or one whose making was cut short, left by an earlier run (or by
# another Wine) is made anew: Wine would refuse every program of the wrong width in it.
if [ -d "$WINEPREFIX" ] && [ "$(prefix_arch)" != "$arch" ]; then
  echo "== $WINEPREFIX is not a complete $arch prefix (found: '$(prefix_arch)'): making it anew =="
  "$wineserver" -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX"
fi
mkdir -p "$WINEPREFIX" # the server starts in the prefix, before wineboot fills it

# Whatever the tests leave running in the prefix ends with the script.
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT
"$wineserver" -p
# Making the prefix takes a while; do it once before tests start the programs side by side. (Wine's
# services start here too, with their output going nowhere; started by a test, they would hold its
# output pipe open and CTest would wait for them.) The first program of a fresh server boots the
# prefix and waits for it; an explicit `wineboot --init` would boot it a second time, with a second
# service manager that answers every other request (the service test then sees a service come and go).
"$loader" cmd.exe /c exit >/dev/null 2>&1 || true
made=$(prefix_arch)
if [ "$made" != "$arch" ]; then
  echo "wine-tests: Wine made $WINEPREFIX a '$made' prefix, not $arch" >&2
  exit 1
fi

if [ "$emulated" = emulated ]; then
  # Ending a thread that was created suspended (TerminateThread) now and then ends the whole
  # emulated process: qemu stops with "uncaught target signal 11", with or without the trap-number
  # library. The same test passes every time under the 64-bit loader and under the 32-bit one where
  # the kernel runs it itself.
  left_out=(ThreadLifetime.DestroyingAHeldBackThreadNeverRunsIt)
  echo "== LEFT OUT under qemu-i386 (the emulator's fault, passes without it): ${left_out[*]} =="
  export GTEST_FILTER="-$(IFS=:; echo "${left_out[*]}")"
fi

# One at a time: Wine makes every program start and socket call slower, and the end-to-end tests'
# time limits assume that the unit tests do not compete with them for the processors.
ctest --test-dir "$dir" --output-on-failure -j 1
