#!/usr/bin/env bash
# Zips the Windows programs built by scripts/test-windows.sh (build-win32/tervan.exe, the 32-bit one, and
# build-win64/tervan.exe) with the README and the example configuration, and checks that the zip holds both.
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(sed -n 's/^project(Tervan VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=tervan-$version-windows
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/$name/win32" "$stage/$name/win64"
cp build-win32/tervan.exe "$stage/$name/win32/"
cp build-win64/tervan.exe "$stage/$name/win64/"
cp README.md packaging/Tervan.cfg "$stage/$name/"
rm -f "$name.zip"
(cd "$stage" && python3 -m zipfile -c "$OLDPWD/$name.zip" "$name")
listing=$(python3 -m zipfile -l "$name.zip")
for program in "$name/win32/tervan.exe" "$name/win64/tervan.exe"; do
  grep -q "$program" <<<"$listing" || { echo "package-windows: $program missing from $name.zip" >&2; exit 1; }
done
echo "package-windows: $name.zip holds the 32-bit and the 64-bit program"
