#!/usr/bin/env bash
# scripts/check-wine-prefix.sh - checks that scripts/wine-tests.sh gives the 64-bit tests a 64-bit
# prefix where an earlier run left a 32-bit one in its place (what a 32-bit wineserver makes of a
# win64 prefix, after which Wine refuses every 64-bit program in it): the left prefix is noticed,
# made anew, and comes out as win64. Called by scripts/test-windows.sh once Wine is installed.
set -euo pipefail
cd "$(dirname "$0")/.."

dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

fail() { echo "check-wine-prefix: FAILED: $*" >&2; exit 1; }

# A build directory without tests whose prefix says what Wine writes into a 32-bit one.
mkdir -p "$dir/wineprefix/drive_c/windows/system32"
printf 'WINE REGISTRY Version 2\n#arch=win32\n' >"$dir/wineprefix/system.reg"

output=$(bash scripts/wine-tests.sh "$dir" win64 /usr/lib/wine/wine64 2>&1) ||
  fail "scripts/wine-tests.sh ended with an error: $output"
grep -q "not a complete win64 prefix (found: 'win32'): making it anew" <<<"$output" ||
  fail "the 32-bit prefix left in place was not noticed: $output"
# The server has stopped (wine-tests.sh stops it) and written the registry out.
made=$(sed -n 's/^#arch=//p' "$dir/wineprefix/system.reg")
[ "$made" = win64 ] || fail "the prefix was made anew as '$made', not win64"
echo "check-wine-prefix: a 32-bit prefix left where the 64-bit tests run is made anew as win64"
