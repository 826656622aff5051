#!/usr/bin/env bash
# Runs every fuzz target (or those named) for SECONDS each, three at a time, keeping what they find
# in BUILD/fuzz-corpus/<name> for the next run. Crashes land in BUILD/fuzz-artifacts/<name>/.
# Usage: scripts/fuzz.sh BUILD SECONDS [NAME…]
set -uo pipefail
build=${1:?build folder}
seconds=${2:?seconds}
shift 2
src=$(cd "$(dirname "$0")/.." && pwd)
names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for f in "$build"/fuzz_*; do [ -x "$f" ] && names+=("$(basename "${f#"$build"/fuzz_}")"); done
fi
mkdir -p "$build/fuzz-logs"
echo "==> fuzzing ${names[*]} for ${seconds}s each (logs in $build/fuzz-logs)"
printf '%s\n' "${names[@]}" | xargs -P "${FUZZ_JOBS:-3}" -I{} bash -c '
  mkdir -p "$1/fuzz-corpus/$3"
  if FUZZ_CORPUS="$1/fuzz-corpus/$3" "$2/tests/fuzz/run_fuzzer.sh" "$1/fuzz_$3" "$2" "$1" \
       -max_total_time="$4" >"$1/fuzz-logs/$3.log" 2>&1; then
    echo "fuzz $3: no failure ($(grep -o "stat::number_of_executed_units: [0-9]*" "$1/fuzz-logs/$3.log" | cut -d" " -f2) inputs)"
  else
    echo "fuzz $3: FAILED, see $1/fuzz-logs/$3.log and $1/fuzz-artifacts/$3/" >&2; exit 1
  fi' _ "$build" "$src" {} "$seconds"
