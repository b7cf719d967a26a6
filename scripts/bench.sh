#!/usr/bin/env bash
# Builds Tervan as Release and benchmarks it beside socat (a plain TCP relay) on loopback: added latency,
# throughput, idle cost and memory. Prints the tables and rewrites docs/benchmarks.md. Takes a few minutes.
# Extra arguments go to tools/bench/bench.py (for example --quick for a short trial that leaves the page alone
# unless --doc is given too). Run as root on a fresh machine, it installs the packages that are missing first.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${TERVAN_BENCH_BUILD_DIR:-build-bench}
jobs=${TERVAN_JOBS:-2}

need_packages=()
have() { command -v "$1" >/dev/null 2>&1; }
have cmake || need_packages+=(cmake)
have g++ || need_packages+=(g++)
have python3 || need_packages+=(python3)
have socat || need_packages+=(socat)
if [ ${#need_packages[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    echo "Installing: ${need_packages[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need_packages[@]}"
  else
    echo "Missing packages: ${need_packages[*]} (run as root to install them)" >&2
    exit 1
  fi
fi

echo "== Release build in $build_dir =="
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DTERVAN_TESTS=OFF >/dev/null
cmake --build "$build_dir" -j "$jobs" --target tervan

echo "== Benchmark =="
if [ $# -gt 0 ]; then
  exec python3 tools/bench/bench.py --binary "$build_dir/tervan" --json "$build_dir/benchmarks.json" \
    --command "bash scripts/bench.sh $*" "$@"
fi
exec python3 tools/bench/bench.py --binary "$build_dir/tervan" --json "$build_dir/benchmarks.json" \
  --doc docs/benchmarks.md --command "bash scripts/bench.sh"
