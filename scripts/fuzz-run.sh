#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build tree for a given time, a few at a
# time, each from its committed seed corpus (tests/<library>/fuzz/corpus/<target>/,
# required: the run stops before it starts when a target has none) and its
# dictionary (tests/<library>/fuzz/<target>.dict) when there is one.
# New inputs go to <build>/fuzz-corpus/<target>/, crashes to <build>/fuzz-artifacts/;
# the committed seeds are only read. Ends with each target's executions and coverage.
#
#   scripts/fuzz-run.sh [build-dir] [seconds-per-target] [target-name-pattern]
#   FUZZ_PARALLEL=3 sets how many targets run at once.
set -euo pipefail
build=${1:-build/fuzz}
seconds=${2:-600}
pattern=${3:-.}
parallel=${FUZZ_PARALLEL:-3}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
logs="$build/fuzz-logs"
mkdir -p "$logs" "$build/fuzz-artifacts"

# The committed seeds of a target built at <build>/tests/<library>/<target>.
seeds_of() {
  local exe=$1
  echo "$source_dir/tests/$(basename "$(dirname "$exe")")/fuzz/corpus/$(basename "$exe")"
}

run_one() {
  local exe=$1 name library seeds dict work
  name=$(basename "$exe")
  library=$(basename "$(dirname "$exe")")
  seeds=$(seeds_of "$exe")
  dict="$source_dir/tests/$library/fuzz/$name.dict"
  work="$build/fuzz-corpus/$name"
  mkdir -p "$work"
  local args=(-max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=2048 -timeout=30
              -artifact_prefix="$build/fuzz-artifacts/$name-")
  [[ -f $dict ]] && args+=(-dict="$dict")
  echo "== $name: ${seconds}s"
  local status=0
  "$exe" "${args[@]}" "$work" "$seeds" >"$logs/$name.log" 2>&1 || status=$?
  ((status == 0)) || echo "!! $name stopped with status $status: see $logs/$name.log"
  return $status
}
export -f run_one seeds_of
export build seconds source_dir logs

mapfile -t targets < <(find "$build/tests" -type f -executable -name 'fuzz_*' | grep -E -- "$pattern" | sort)
((${#targets[@]})) || { echo "no fuzz targets built in $build (run make fuzz)"; exit 1; }
# A target without committed seeds would start from nothing: refuse to run at all.
missing=0
for exe in "${targets[@]}"; do
  seeds=$(seeds_of "$exe")
  if [[ ! -d $seeds ]] || [[ -z $(ls -A "$seeds") ]]; then
    echo "error: $(basename "$exe") has no seed corpus: commit inputs to $seeds" >&2
    missing=1
  fi
done
((missing == 0)) || exit 1
status=0
printf '%s\n' "${targets[@]}" | xargs -P "$parallel" -I{} bash -c 'run_one "$@"' _ {} || status=$?

printf '\n%-32s %14s %8s %8s %10s\n' target executions cov ft corpus
for exe in "${targets[@]}"; do
  name=$(basename "$exe")
  log="$logs/$name.log"
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" 2>/dev/null | awk '{print $2}' | tail -1 || true)
  last=$(grep -E '^#[0-9]+' "$log" 2>/dev/null | grep -o 'cov: [0-9]* ft: [0-9]* corp: [0-9]*' | tail -1 || true)
  printf '%-32s %14s %8s %8s %10s\n' "$name" "${runs:--}" $(echo "${last:-cov: - ft: - corp: -}" | awk '{print $2, $4, $6}')
done
exit $status
