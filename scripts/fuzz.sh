#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) in
# build-fuzz and runs each for a bounded time on a copy of its seed corpus in tests/fuzz/corpus.
#   TERVAN_FUZZ_SECONDS   seconds per target (default 20)
#   TERVAN_FUZZ_TARGETS   the targets to run (default: all)
# Ends with a non-zero status when a target finds a crash, a leak or a broken invariant; the input
# that did it is left in build-fuzz/findings.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${TERVAN_FUZZ_SECONDS:-20}
targets=${TERVAN_FUZZ_TARGETS:-"fuzz_config fuzz_gameserverline fuzz_chatserverline fuzz_linereader fuzz_token fuzz_string"}
jobs=${TERVAN_JOBS:-2}
build="$root/build-fuzz"

compiler=${TERVAN_FUZZ_CXX:-}
if [ -z "$compiler" ]; then
  for candidate in clang++-14 clang++; do
    if command -v "$candidate" >/dev/null 2>&1; then compiler=$candidate; break; fi
  done
fi
if [ -z "$compiler" ]; then
  echo "fuzz.sh: no clang++ found (install clang and libclang-rt-14-dev)" >&2
  exit 1
fi

CXX=$compiler cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTERVAN_FUZZ=ON -DTERVAN_TESTS=OFF -DTERVAN_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs" --target $targets

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$build/findings"
status=0
for target in $targets; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  echo "== $target: $seconds s"
  # The seeds stay as they are; what the fuzzer finds goes to the working corpus in build-fuzz.
  if ! (cd "$scratch" && TMPDIR="$scratch" ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
        UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
        "$build/tests/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$build/findings/$target-" \
        "$corpus" "$root/tests/fuzz/corpus/$target" 2>"$build/$target.log"); then
    echo "$target FAILED; see $build/$target.log and $build/findings" >&2
    tail -n 40 "$build/$target.log" >&2
    status=1
  fi
  grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb|^INFO: .*(corpus|files found)" "$build/$target.log" | tail -n 3 || true
done
exit $status
