#!/usr/bin/env bash
# Unpacks the .deb made in a build directory into a temporary directory (nothing is installed) and
# checks that the unpacked program starts with the example configuration and stops cleanly on SIGTERM.
#   bash scripts/check-package.sh [BUILD_DIR]     (default: build; the package is made there first)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}

(cd "$build_dir" && cpack -G DEB >/dev/null)
deb=$(ls "$build_dir"/tervan_*.deb | head -n 1)
work=$(mktemp -d)
pid=
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

dpkg-deb -x "$deb" "$work/root"
for file in usr/bin/tervan usr/share/doc/tervan/README.md usr/share/doc/tervan/examples/Tervan.cfg \
            usr/share/doc/tervan/examples/tervan.service; do
  [ -f "$work/root/$file" ] || { echo "check-package: $file is not in $deb" >&2; exit 1; }
done

mkdir "$work/run"
cp "$work/root/usr/share/doc/tervan/examples/Tervan.cfg" "$work/run/"
"$work/root/usr/bin/tervan" --dir "$work/run" >"$work/console.txt" 2>&1 &
pid=$!
# Started: the version line, then the end of the server-list step (no ServerIP in the example).
for _ in $(seq 1 200); do
  grep -q -E "Unable to resolve|Unable to connect|Ready to accept" "$work/console.txt" && break
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -q "Tervan v0.2.2 started" "$work/console.txt" || ! kill -0 "$pid" 2>/dev/null; then
  echo "check-package: the unpacked program did not start; its output:" >&2
  cat "$work/console.txt" >&2
  exit 1
fi
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
if [ "$status" != 0 ]; then
  echo "check-package: the unpacked program ended with status $status after SIGTERM; its output:" >&2
  cat "$work/console.txt" >&2
  exit 1
fi
[ -s "$work/run/Tervan.log" ] || { echo "check-package: no Tervan.log in the --dir directory" >&2; exit 1; }
echo "check-package: $(basename "$deb") unpacks with the program, the example configuration and the unit;"
echo "check-package: the unpacked tervan started with the example configuration and stopped cleanly on SIGTERM"
