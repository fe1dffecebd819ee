#!/usr/bin/env bash
# Runs every benchmark program of a release build tree.
set -euo pipefail
build=${1:-build/release}
found=0
for exe in $(find "$build/bench" -type f -executable -name 'bench_*' 2>/dev/null | sort); do
  found=1
  echo "== $exe"
  "$exe" --benchmark_min_time=0.2
done
((found)) || echo "no benchmarks built yet"
