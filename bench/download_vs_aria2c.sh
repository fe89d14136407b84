#!/usr/bin/env bash
# Downloads one generated file (1 GiB) from the stock nginx on loopback, in the same run:
#   - by three curls into /dev/null: what nginx serves when nothing is written,
#   - by brannix (driven over its WebSocket by bench_download_driver: 3 parallel blocks of 1 MiB),
#   - by brannix again with the file's "md5", which it checks before it reports completion (the
#     digest's cost: put BENCH_DATA on a tmpfs to see it apart from the disk),
#   - by aria2c with 3 connections and 1 MiB pieces (-x3 -s3 -k1M), space reserved with
#     fallocate (--file-allocation=falloc, aria2c's choice for ext4/xfs/btrfs),
#   - by curl, one stream into a file,
#   - by curl again, its copy then flushed to disk (sync -d: the copy as durable as brannix's).
# The served file is hot in the page cache for all; every output goes into a fresh directory and is
# deleted, then synced away, before the next tool starts. aria2c and curl are timed into the page
# cache; brannix's time includes flushing its file to disk before it reports completion (it
# promises that a complete download survives a power cut), so put BENCH_DATA on a real disk, or on
# a tmpfs to see brannix against the peers where nobody waits for a disk. The MD5 of each tool's
# copy is checked in the first run.
# Prints the throughputs (median of RUNS and the spread of the runs; MB = 10^6 bytes), the ratios
# brannix/aria2c and brannix/curl (with the spread of the runs' ratios), brannix's peak memory (VmHWM) and the load average before and after.
# OUT_DIRS (folders, space-separated) sends the copies of every tool into each of them in turn, in
# the same run, e.g. OUT_DIRS="/dev/shm/copies /var/tmp/copies" for a tmpfs and the disk; the
# figures are printed per folder. By default the copies go next to the served file.
# Usage: bench/download_vs_aria2c.sh [BUILD_DIR]   (SIZE_MIB and RUNS may be set in the environment,
# and BRANNIX_CONFIG, "init" settings of both brannix runs as JSON, e.g. '{"SpeedLimit":300000000}';
# DOWNLOAD_DRIVER names a prebuilt driver, and then nothing is built)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
size_mib=${SIZE_MIB:-1024}
runs=${RUNS:-3}
size=$((size_mib * 1048576))
brannix_bin="$build_dir/downloader/brannix"
driver_bin=${DOWNLOAD_DRIVER:-$build_dir/bench/bench_download_driver}
if [ -z "${DOWNLOAD_DRIVER:-}" ]; then
  cmake --build "$build_dir" --target brannix bench_download_driver >/dev/null
fi

source "bench/bench_data.sh"
file=$(bench_source_file download "$size")
data_dir=$(dirname "$file")
work=$(mktemp -d "$data_dir/download-run.XXXXXX")
nginx_pid=""; brannix_pid=""
source "bench/bench_download.sh"
trap bench_cleanup EXIT
bench_start_nginx "location = /files/big.bin { alias \"$file\"; }" /files/big.bin
url="$nginx_base/files/big.bin"
bench_start_brannix

source "bench/bench_stats.sh"
source_md5=$(md5sum < "$file" | cut -d' ' -f1)   # also makes the served file hot in the page cache

# The driver times brannix itself, from "down_file" on; the peers are timed by bench_timed.
brannix_download() {
  if ! "$driver_bin" "$brannix_port" "$url" "$size" "$out_dir" "${BRANNIX_CONFIG:-{\}}" "$@"; then
    echo "brannix's download failed; its log:" >&2
    cat "$work/brannix.out" >&2
    exit 1
  fi
}
brannix_md5_download() { brannix_download "$source_md5"; }
aria2c_download() {
  aria2c -q -x3 -s3 -k1M --file-allocation=falloc --allow-overwrite=true --auto-file-renaming=false \
    -d "$out_dir" -o out.bin "$url"
}
curl_download() { curl -sSf -o "$out_dir/out.bin" "$url"; }
# What nginx serves to three streams when nothing is written (three curls, a third of the file
# each, into /dev/null). Whether nginx limits brannix shows in its CPU share during brannix's runs.
curl_discard_download() {
  local third=$(( (size + 2) / 3 )) i
  for i in 0 1 2; do
    curl -sSf -o /dev/null -r "$((i * third))-$(( (i + 1) * third - 1 ))" "$url" &
  done
  wait
}
curl_flushed_download() { curl_download && sync -d "$out_dir/out.bin"; }
# Fresh output directory, one download, MD5 check in the first run, output gone and synced.
measure() {
  local tool=$1 run=$2 seconds
  out_dir="$out_base/out-$tool-$run"
  mkdir "$out_dir"
  if [ "$tool" = brannix ] || [ "$tool" = brannix_md5 ]; then
    local cpu0
    cpu0=$(bench_cpu_seconds "$nginx_pid")
    seconds=$("${tool}_download")
    [ "$tool" = brannix_md5 ] || echo "($(bench_cpu_seconds "$nginx_pid") - $cpu0) * 100 / $seconds" | bc -l >> "$out_base/nginx-busy"
  else
    seconds=$(bench_timed "${tool}_download")
  fi
  if [ "$run" -eq 1 ] && [ "$tool" != curl_discard ] && [ "$(md5sum < "$out_dir/out.bin" | cut -d' ' -f1)" != "$source_md5" ]; then
    echo "$tool's copy differs from the source" >&2
    exit 1
  fi
  rm -rf "$out_dir"
  sync
  echo "$seconds"
}

# All tools, RUNS times, copies into $out_base; then the figures.
run_into() {
  out_base=$1
  local load_before load_after run
  load_before=$(load)
  t_discard=(); t_brannix=(); t_md5=(); t_aria2c=(); t_curl=(); t_flushed=()
  for run in $(seq "$runs"); do
    t_discard+=("$(measure curl_discard "$run")")
    t_brannix+=("$(measure brannix "$run")")
    t_md5+=("$(measure brannix_md5 "$run")")
    t_aria2c+=("$(measure aria2c "$run")")
    t_curl+=("$(measure curl "$run")")
    t_flushed+=("$(measure curl_flushed "$run")")
  done
  load_after=$(load)
  peak_kib=$(awk '/^VmHWM:/ {print $2}' "/proc/$brannix_pid/status")
  report
}
report() {
  local b d
  printf 'file: %d MiB from nginx on loopback, %d runs (MB = 10^6 bytes), copies MD5-checked\n' "$size_mib" "$runs"
  printf 'copies into: %s (%s)\n' "$out_base" "$(stat -f -c %T "$out_base")"
  printf 'nginx (one process) busy while brannix downloads: %.0f%% of a core (median; not the limit below 100%%)\n' \
    "$(bench_median < "$out_base/nginx-busy")"
  bench_rate '3 curls, a third each, into /dev/null' "$size" "${t_discard[*]}"
  bench_rate 'brannix, 3 blocks of 1 MiB at once' "$size" "${t_brannix[*]}"
  bench_rate 'brannix, the same with "md5" checked' "$size" "${t_md5[*]}"
  bench_rate 'aria2c -x3 -s3 -k1M, falloc' "$size" "${t_aria2c[*]}"
  bench_rate 'curl, one stream' "$size" "${t_curl[*]}"
  bench_rate 'curl, one stream, then sync -d' "$size" "${t_flushed[*]}"
  b=$(printf '%s\n' "${t_brannix[@]}" | bench_median)
  d=$(printf '%s\n' "${t_md5[@]}" | bench_median)
  printf 'cost of the digest check: %+.1f%% of the download time\n' "$(echo "($d - $b) * 100 / $b" | bc -l)"
  bench_ratio 'brannix / aria2c' "${t_brannix[*]}" "${t_aria2c[*]}"
  bench_ratio 'brannix / curl' "${t_brannix[*]}" "${t_curl[*]}"
  bench_ratio 'brannix / curl then sync -d' "${t_brannix[*]}" "${t_flushed[*]}"
  printf 'brannix peak memory (VmHWM): %.1f MiB\n' "$(echo "$peak_kib / 1024" | bc -l)"
  printf 'load average (1, 5, 15 min) before: %s, after: %s\n' "$load_before" "$load_after"
}
for dir in ${OUT_DIRS:-$work}; do
  mkdir -p "$dir"
  copies=$(mktemp -d "$dir/download-copies.XXXXXX")
  run_into "$copies"
  rm -rf "$copies"
done
