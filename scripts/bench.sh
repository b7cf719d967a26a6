#!/usr/bin/env bash
# Builds Tervan as Release and benchmarks it beside HAProxy and socat (plain TCP relays) on loopback: added
# latency, throughput, idle cost and memory, 10,000 game servers at once, a reconnect storm, a game channel's
# traffic, crowds arriving and leaving at once, a chat server that drops connects, the reload of a large
# Tervan.cfg, round trips against a chat server that echoes every byte (up to 1,000 game servers, and one
# line at a time), and the longest relay pass of each Tervan measurement. Prints the tables and rewrites
# docs/benchmarks.md and its picture docs/benchmarks.png. Takes about 17 minutes (the outage and reload
# phases take about 2.5 and 2 minutes of it, mostly waiting; the raw echo phases about 1.5).
# Extra arguments go to tools/bench/bench.py (for example --quick for a short trial that leaves the page alone
# unless --doc is given too). Run as root on a fresh machine, it installs the packages that are missing first.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${TERVAN_BENCH_BUILD_DIR:-build-bench}
jobs=${TERVAN_JOBS:-2}

source scripts/packages.sh
have cmake || need_packages+=(cmake)
have g++ || need_packages+=(g++)
have python3 || need_packages+=(python3)
have socat || need_packages+=(socat)
have haproxy || [ -x /usr/sbin/haproxy ] || need_packages+=(haproxy)
# Debian's own interpreter, where Debian's matplotlib (which draws the picture) is installed; another python3
# first on PATH (a version manager's) would not see it.
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3
"$python" -c 'import matplotlib' 2>/dev/null || need_packages+=(python3-matplotlib)
install_needed_packages

echo "== Release build in $build_dir =="
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DTERVAN_TESTS=OFF >/dev/null
cmake --build "$build_dir" -j "$jobs" --target tervan

echo "== Benchmark =="
if [ $# -gt 0 ]; then
  exec "$python" tools/bench/bench.py --binary "$build_dir/tervan" --json "$build_dir/benchmarks.json" \
    --command "bash scripts/bench.sh $*" "$@"
fi
exec "$python" tools/bench/bench.py --binary "$build_dir/tervan" --json "$build_dir/benchmarks.json" \
  --doc docs/benchmarks.md --command "bash scripts/bench.sh"
