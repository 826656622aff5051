#!/usr/bin/env bash
# Runs one fuzz target over its seeds and its regression inputs, with memory capped.
# Usage: run_fuzzer.sh FUZZER SOURCE_DIR BUILD_DIR [libFuzzer options…]
# FUZZ_CORPUS=DIR keeps what the run finds in DIR (make fuzz); otherwise a scratch folder is used.
set -euo pipefail
fuzzer=$1 src=$2 build=$3
shift 3
name=$(basename "$fuzzer")
name=${name#fuzz_}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tw-fuzz-run-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
corpus=${FUZZ_CORPUS:-$scratch/corpus}
artifacts=$build/fuzz-artifacts/$name
mkdir -p "$corpus" "$artifacts" "$scratch/tmp"

dirs=("$corpus" "$build/fuzz-seeds/$name")
[ -d "$src/tests/fixtures/fuzz/$name" ] && dirs+=("$src/tests/fixtures/fuzz/$name")
opts=(-rss_limit_mb=2048 -malloc_limit_mb=2048 -timeout=60 -artifact_prefix="$artifacts/" -print_final_stats=1)
case $name in
  dispatch|config_rewrite|account_records) opts+=(-dict="$src/tests/fuzz/dict/json.dict") ;;
  archive) opts+=(-dict="$src/tests/fuzz/dict/archive.dict" -max_len=32768) ;;
  text) opts+=(-dict="$src/tests/fuzz/dict/text.dict") ;;
esac

export TMPDIR=$scratch/tmp
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}print_stacktrace=1:halt_on_error=1
exec "$fuzzer" "${opts[@]}" "$@" "${dirs[@]}"
