#!/usr/bin/env bash
# Loopback benchmark of download_to_file and verify_local_file_hash (a measurement, not a test).
#
#   scripts/bench-download.sh [BUILD_DIR] [OUTPUT.md]
#
# Serves files of BENCH_SIZES_MIB (default "256 1024") MiB of random bytes from the test download
# server on 127.0.0.1 and compares, as the median of BENCH_REPS (default 3) runs each:
#   download_to_file (stream + SHA-256 in one pass)  vs  curl -o FILE, then sha256sum FILE
#   verify_local_file_hash (page-cached file)        vs  sha256sum FILE, openssl dgst -sha256 FILE
# and reports the peak RSS of our process at each size (it must not grow with the file).
# Needs the targets bench-network and fake-download-server (built with the tests).
set -euo pipefail

build=${1:-build}
out=${2:-}
bench=$build/bench-network
server=$build/fake-download-server
for b in "$bench" "$server"; do
  [ -x "$b" ] || { echo "missing $b: cmake --build $build --target bench-network fake-download-server" >&2; exit 2; }
done
for tool in curl sha256sum openssl /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 2; }
done
sizes=${BENCH_SIZES_MIB:-"256 1024"}
reps=${BENCH_REPS:-3}

work=$(mktemp -d "${TMPDIR:-/tmp}/tw-bench-XXXXXX")
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/root" "$work/out"

"$server" --root "$work/root" >"$work/port" &
server_pid=$!
for _ in $(seq 200); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(head -1 "$work/port")
[ -n "$port" ] || { echo "the download server did not start" >&2; exit 1; }

# measure CMD...: prints "milliseconds peak_rss_kib" of one run.
measure() {
  local t0 t1
  t0=$(date +%s%N)
  /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null
  t1=$(date +%s%N)
  echo "$(((t1 - t0) / 1000000)) $(tail -1 "$work/rss")"
}
# median of the first column, and the largest second column, over REPS runs of CMD...
median_of() {
  local runs=()
  for _ in $(seq "$reps"); do
    runs+=("$(measure "$@")")
    rm -f "$work/out/"*
  done
  printf '%s\n' "${runs[@]}" | sort -n | awk -v n="$reps" '{t[NR]=$1; if ($2>m) m=$2} END {print t[int((n+1)/2)], m}'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
mibps() { awk -v mib="$1" -v ms="$2" 'BEGIN {printf "%.0f", mib / (ms / 1000)}'; }

rows_dl=""
rows_hash=""
rss_rows=""
for size in $sizes; do
  file=$work/root/f$size.bin
  head -c "${size}M" /dev/urandom >"$file"
  digest=$(sha256sum "$file" | cut -c1-64)
  url=http://127.0.0.1:$port/f$size.bin
  cat "$file" >/dev/null  # page-cached, so the hash runs compare hashing, not the disk

  read -r ours_ms ours_rss < <(median_of "$bench" download "$url" "$work/out/ours.bin" "$digest")
  read -r curl_ms _ < <(median_of sh -c 'curl -s -o "$1" "$2" && sha256sum "$1"' sh "$work/out/curl.bin" "$url")
  read -r curl_only_ms _ < <(median_of curl -s -o "$work/out/curl.bin" "$url")
  read -r hash_ms hash_rss < <(median_of "$bench" hash "$file" "$digest")
  read -r sum_ms _ < <(median_of sha256sum "$file")
  read -r ossl_ms _ < <(median_of openssl dgst -sha256 "$file")
  rm -f "$file"

  rows_dl+="| $size MiB | $ours_ms ms ($(mibps "$size" "$ours_ms") MiB/s) | $curl_ms ms ($(mibps "$size" "$curl_ms") MiB/s) | $curl_only_ms ms | **$(ratio "$curl_ms" "$ours_ms")×** | $(ratio "$curl_only_ms" "$ours_ms")× |"$'\n'
  rows_hash+="| $size MiB | $hash_ms ms ($(mibps "$size" "$hash_ms") MiB/s) | $sum_ms ms | $ossl_ms ms | **$(ratio "$sum_ms" "$hash_ms")×** | **$(ratio "$ossl_ms" "$hash_ms")×** |"$'\n'
  rss_rows+="| $size MiB | $ours_rss KiB | $hash_rss KiB |"$'\n'
done

cpu=$(awk -F': ' '/model name/ {print $2; exit}' /proc/cpuinfo)
report=$(cat <<EOF
# Performance: downloads and hashing

Measured by \`scripts/bench-download.sh\` on $(date -u +%Y-%m-%d): $(nproc) CPUs ($cpu), loopback
HTTP from the test download server, random file contents, median of $reps runs, wall time of the
whole process. $(curl --version | head -1 | cut -d' ' -f1-2), $(openssl version | cut -d' ' -f1-2),
$(sha256sum --version | head -1). Figures on a shared machine vary by ±20 % from run to run; the
ratios are the point.

## download_to_file vs curl -o + sha256sum

Ours streams into a temporary file beside the target while computing the SHA-256, then renames;
the alternative writes the file and reads it again to hash it. A ratio above 1 means ours is faster.

| file | download_to_file | curl -o + sha256sum | curl -o alone | ratio vs curl + sha256sum | ratio vs curl alone |
|---|---|---|---|---|---|
$rows_dl
## verify_local_file_hash vs sha256sum and openssl dgst

| file | verify_local_file_hash | sha256sum | openssl dgst -sha256 | ratio vs sha256sum | ratio vs openssl |
|---|---|---|---|---|---|
$rows_hash
## Peak memory of our process

Peak resident set size of the benchmark process (one download or one hash check; the process's
libraries included). It stays flat as the file grows: the body is never held, only one receive
buffer (512 KiB) or one 64 KiB read buffer.

| file | download_to_file | verify_local_file_hash |
|---|---|---|
$rss_rows
EOF
)
echo "$report"
if [ -n "$out" ]; then
  mkdir -p "$(dirname "$out")"
  printf '%s\n' "$report" >"$out"
  echo "written: $out" >&2
fi
