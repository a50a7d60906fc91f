#!/usr/bin/env bash
# The benchmark's sections that need only the bundle (the check, the quit, idle offscreen), once,
# against the built program, so that the benchmark keeps working: it ends with status 0 and prints its
# table with a figure in every row, and the check it timed ended with 0. The times go to the log; none
# is judged here.
set -uo pipefail
script=${1:?usage: benchmark_run.sh <scripts/benchmark.py> <build folder>}
build=${2:?usage: benchmark_run.sh <scripts/benchmark.py> <build folder>}
command -v python3 >/dev/null || { echo "SKIP: no python3"; exit 77; }

out=$(python3 "$script" --build "$build" --no-build --runs 1 --idle 1 --only verify,quit,idle)
status=$?
printf '%s\n' "$out"
[ "$status" = 0 ] || { echo "FAIL: the benchmark ended with status $status"; exit 1; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
grep -q '^measure (median of 1 where repeated) .* value .* target .* notes$' <<<"$out" || fail "no table header"
for row in "verify-startup, exec to exit (ms)" \
           "quit: SIGTERM to worker gone (ms)" "quit: worker gone to program exit (ms)" \
           "quit: SIGTERM to program exit (ms)" \
           "idle offscreen: CPU over 1 s (ms)" "idle offscreen: context switches over 1 s" \
           "idle offscreen: VmRSS (MB)"; do
  line=$(grep -F -- "$row" <<<"$out") || { fail "no row \"$row\""; continue; }
  # The value is the first field after the measure's name: a number (or "a → b"), never n/a.
  value=$(awk '{print $1}' <<<"${line#"$row"}")
  [[ $value =~ ^-?[0-9]+(\.[0-9]+)?$ ]] || fail "\"$row\" has no figure: $line"
done
grep -F "verify-startup, exec to exit (ms)" <<<"$out" | grep -q "statuses 1×0 " ||
  fail "the timed check did not end with status 0"
[ "$failures" = 0 ]
