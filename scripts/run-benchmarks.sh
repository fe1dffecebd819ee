#!/usr/bin/env bash
# Runs every benchmark program of a release build tree, then prints one table
# of the comparisons they made: each program prints its rows as "@row" lines
# (bench/common/SummaryTable.h), gathered here from all of them.
set -uo pipefail
build=${1:-build/release}
rows=$(mktemp)
output=$(mktemp)
trap 'rm -f "$rows" "$output"' EXIT
failed=()
found=0
for exe in $(find "$build/bench" -type f -executable -name 'bench_*' 2>/dev/null | sort); do
  found=1
  echo "== $exe"
  # The benchmark library's minimum time goes through its environment variable:
  # every program is run with no arguments, so that none reads a runner's
  # option as a choice of its own (the levels, pages or counts to measure).
  BENCHMARK_MIN_TIME=0.2 "$exe" | tee "$output"
  status=${PIPESTATUS[0]}
  # A row may follow the colour codes the benchmark library leaves at a line's start.
  grep -o '@row.*' "$output" >>"$rows"
  ((status == 0)) || failed+=("$(basename "$exe") (status $status)")
done
((found)) || { echo "no benchmarks built yet"; exit 0; }

echo
echo "== Summary: the project against its peer, ratios within one run (load: one-minute average/cores when the row was measured)"
awk -F '\t' '
  BEGIN { header = "work\tproject\tpeer\tratio\tgoal\tcompared as\tload"; n = split(header, h, "\t")
          for (i = 1; i <= n; i++) { cell[0, i] = h[i]; width[i] = length(h[i]) } ; rows = 1 }
  { for (i = 2; i <= NF; i++) { cell[rows, i - 1] = $i; if (length($i) > width[i - 1]) width[i - 1] = length($i) }; rows++ }
  END { for (r = 0; r < rows; r++) {
          line = ""
          for (i = 1; i <= n; i++) line = line sprintf(i == 4 ? "%*s" : "%-*s", width[i], cell[r, i]) (i < n ? " | " : "")
          print line
          if (r == 0) { rule = ""; for (i = 1; i <= n; i++) { s = sprintf("%*s", width[i], ""); gsub(/ /, "-", s); rule = rule s (i < n ? "-|-" : "") }; print rule }
        } }' "$rows"
if ((${#failed[@]})); then
  echo "failed: ${failed[*]}"
  exit 1
fi
