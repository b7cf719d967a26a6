# scripts/suite.sh - sourced by scripts/test.sh: configures a build directory with the tests on and
# runs its tests, failing when there are none; collects the skip lines of runs that pass.
#   configure_suite DIR [CMAKE OPTIONS]   configures DIR from suite_source (default: the clone)
#   run_ctest DIR [CTEST OPTIONS]         runs DIR's tests; no tests found is a failure
#   print_skips                           prints the skip lines collected by run_ctest

suite_source=${suite_source:-.}
suite_jobs=${TERVAN_JOBS:-2}
suite_skips=()

# TERVAN_TESTS=ON on every run: a directory that an earlier run (the demo) configured without the
# tests keeps that choice in its cache, and the tests would silently not be built.
configure_suite() {
  local dir=$1; shift
  cmake -S "$suite_source" -B "$dir" -DTERVAN_WERROR=ON -DTERVAN_TESTS=ON "$@" >/dev/null
}

run_ctest() {
  local dir=$1; shift
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$suite_jobs" "$@"
  local log=$dir/Testing/Temporary/LastTest.log line
  [ -f "$log" ] || return 0
  # The end-to-end runner (unittest -v) ends a skipped test's line with "... skipped 'reason'";
  # GoogleTest prints the reason under "file:line: Skipped" and then "[  SKIPPED ] Suite.Test".
  while IFS= read -r line; do
    suite_skips+=("$dir: $line")
  done < <({ grep -h -E ' \.\.\. skipped |^\[  SKIPPED \] [A-Za-z]' "$log"
             grep -h -A1 -E ': Skipped$' "$log" | grep -v -E '^--$|: Skipped$'; } | sort -u)
}

print_skips() {
  echo "== Skipped tests (the runs passed; each line says why) =="
  if [ ${#suite_skips[@]} -eq 0 ]; then
    echo "none"
  else
    printf '%s\n' "${suite_skips[@]}"
  fi
}
