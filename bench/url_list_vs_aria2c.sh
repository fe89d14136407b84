#!/usr/bin/env bash
# Downloads a list of 1,000 URLs of 1 MiB each (COUNT, SIZE_KIB may be set) from the stock nginx on
# loopback, in the same run:
#   - by brannix as one URL-list folder ("down_json", driven by bench_url_list_driver): every URL
#     probed first (5 at once), then 3 files at once, one connection each,
#   - by aria2c -i LIST -j3 -x1 (3 files at once, one connection each), space reserved with
#     fallocate as brannix does.
# Every output goes into a fresh directory and is deleted, then synced away, before the next tool
# starts. brannix's time includes flushing each file to disk before it counts as complete, so put
# BENCH_DATA on a real disk. Every copy is MD5-checked in the first run.
# First curl fetches the same URLs, 3 at once, into /dev/null: what nginx serves, not the limit.
# Prints the medians of RUNS with the spread of the runs (MB = 10^6 bytes), the ratio
# brannix/aria2c, brannix's peak memory and the load average.
# Usage: bench/url_list_vs_aria2c.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
count=${COUNT:-1000}
size_kib=${SIZE_KIB:-1024}
runs=${RUNS:-3}
brannix_bin="$build_dir/downloader/brannix"
driver_bin="$build_dir/bench/bench_url_list_driver"
cmake --build "$build_dir" --target brannix bench_url_list_driver >/dev/null

source "bench/bench_folder.sh"
source "bench/bench_download.sh"
tree=$(bench_equal_tree "$count" "$((size_kib * 1024))")
work=$(mktemp -d "$(dirname "$tree")/url-list-run.XXXXXX")
nginx_pid=""; brannix_pid=""
trap bench_cleanup EXIT
served=("$tree"/*)
bench_start_nginx "location /files/ { alias \"$tree/\"; }" "/files/$(basename "${served[0]}")"
bench_start_brannix
(cd "$tree" && ls) | sed "s|^|$nginx_base/files/|" > "$work/list.txt"
(cd "$tree" && md5sum ./*) > "$work/source.md5"   # also makes the served files hot in the page cache

source "bench/bench_stats.sh"
brannix_download() {
  if ! "$driver_bin" "$brannix_port" "$work/list.txt" "$out_dir"; then
    echo "brannix's download failed; its log:" >&2
    tail -50 "$work/brannix.out" >&2
    exit 1
  fi
}
aria2c_download() {
  local s e
  s=$(now)
  aria2c -q -i "$work/list.txt" -j3 -x1 --file-allocation=falloc --allow-overwrite=true \
    --auto-file-renaming=false -d "$out_dir/list" > /dev/null
  e=$(now)
  echo "$e - $s" | bc -l
}
# What nginx serves to three streams when nothing is written: it is not the limit.
discard_download() {
  sed 's|.*|url = "&"\noutput = "/dev/null"|' "$work/list.txt" > "$work/discard.curl"
  bench_timed curl -sSf --no-progress-meter -Z --parallel-max 3 -K "$work/discard.curl"
}
measure() {
  local tool=$1 run=$2 seconds
  out_dir="$work/out-$tool-$run"
  mkdir -p "$out_dir/list"
  seconds=$("${tool}_download")
  if [ "$run" -eq 1 ] && [ "$tool" != discard ] && ! (cd "$out_dir/list" && md5sum --quiet -c "$work/source.md5" >&2); then
    echo "$tool's copies differ from the sources" >&2
    exit 1
  fi
  rm -rf "$out_dir"
  sync
  echo "$seconds"
}

load_before=$(load)
t_discard=(); t_brannix=(); t_aria2c=()
for run in $(seq "$runs"); do
  t_discard+=("$(measure discard "$run")")
  t_brannix+=("$(measure brannix "$run")")
  t_aria2c+=("$(measure aria2c "$run")")
done
peak_kib=$(awk '/^VmHWM:/ {print $2}' "/proc/$brannix_pid/status")

bytes=$((count * size_kib * 1024))
printf '%d URLs of %d KiB from nginx on loopback, %d runs (MB = 10^6 bytes), copies MD5-checked\n' \
  "$count" "$size_kib" "$runs"
bench_rate 'curl -Z, 3 at once, into /dev/null (nginx is not the limit)' "$bytes" "${t_discard[*]}"
bench_rate 'brannix down_json, ThreadQuery 5, ThreadChild 3' "$bytes" "${t_brannix[*]}"
bench_rate 'aria2c -i LIST -j3 -x1, falloc' "$bytes" "${t_aria2c[*]}"
bench_ratio 'brannix / aria2c' "${t_brannix[*]}" "${t_aria2c[*]}"
printf 'brannix peak memory (VmHWM, mapped file pages included): %.1f MiB\n' "$(echo "$peak_kib / 1024" | bc -l)"
printf 'load average (1, 5, 15 min) before: %s, after: %s\n' "$load_before" "$(load)"
