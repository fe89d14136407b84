#!/usr/bin/env bash
# Uploads one folder of COUNT (default 1000) files of 1 MiB to bench_upload_sink on loopback (a
# server that reads every body byte and answers {"offset":N} at once, so it is not the limit), in
# the same run:
#   - curl, one POST of a 1 GiB file to the sink: the sink's own absorption speed, shown first;
#   - quorel: "scan_folder", then "post_folder" with "FolderThread" 3 (timed from the command to
#     "post_complete"), each file one block post as quorel sends it (HTTP/1.0, a new connection);
#   - one curl process posting the same blocks one after the other (a config file with one section
#     per file: the same block headers and form parts, HTTP/1.0, a new connection per block).
# Prints the throughputs (median of RUNS, default 3, and the spread of the runs; MB = 10^6 bytes),
# the ratio quorel/curl-blocks (goal: at least 1) and the load average.
# Usage: bench/folder_upload_vs_curl.sh [BUILD_DIR]   (COUNT, RUNS, FOLDER_THREAD may be set; the
# files are made once under $BENCH_DATA, default /tmp/vantor-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
count=${COUNT:-1000}
runs=${RUNS:-3}
threads=${FOLDER_THREAD:-3}
block=1048576
quorel_bin="$build_dir/uploader/quorel"
driver_bin="$build_dir/bench/bench_folder_driver"
sink_bin="$build_dir/bench/bench_upload_sink"
cmake --build "$build_dir" --target quorel bench_folder_driver bench_upload_sink >/dev/null

source "bench/bench_data.sh"
source "bench/bench_folder.sh"
source "bench/bench_upload.sh"
data_dir=$(bench_equal_tree "$count" "$block")
whole=$(bench_source_file upload $((1024 * block)))
work=$(mktemp -d)
quorel_pid=""; sink_pid=""
cleanup() {
  set +e
  for pid in $quorel_pid $sink_pid; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  rm -rf "$work"
  rm -f "$data_dir".*.db
}
trap cleanup EXIT

start_sink
url="http://127.0.0.1:$sink_port/upload"

# The curl peer: one section per file, each file one block, posted as quorel posts a block.
i=0
for f in "$data_dir"/*.bin; do
  [ "$i" -gt 0 ] && echo next
  curl_block_section "$url" "$(printf '%032x' "$i")" "$f" "$f" 0 "$block" 0 1 "$block" "$(basename "$f")" \
    "$(basename "$f")"
  i=$((i + 1))
done > "$work/blocks.curl"

start_quorel "$work"
cat "$data_dir"/*.bin "$whole" > /dev/null   # page cache hot for everyone
source "bench/bench_stats.sh"
load_before=$(load)
config="{\"UrlPost\":\"$url\",\"FolderThread\":$threads}"
t_quorel=(); t_blocks=(); t_whole=()
for run in $(seq "$runs"); do
  s=$(now)
  curl -sS -X POST -T "$whole" -H 'blockOffset: 0' "$url" -o /dev/null
  e=$(now)
  t_whole+=("$(echo "$e - $s" | bc -l)")

  if ! "$driver_bin" "$quorel_port" "$data_dir" scan,post "$config" > "$work/stages"; then
    echo "quorel's folder upload failed (only one quorel may run: is another one holding /tmp/quorel?)" >&2
    tail -n 20 "$work/quorel.out" >&2
    exit 1
  fi
  t_quorel+=("$(awk '$1 == "post" {print $2}' "$work/stages")")

  s=$(now)
  ok=$(curl -sS -K "$work/blocks.curl" | grep -c '^200$' || true)
  e=$(now)
  [ "$ok" -eq "$count" ] || { echo "curl blocks: only $ok of $count answered 200" >&2; exit 1; }
  t_blocks+=("$(echo "$e - $s" | bc -l)")
done

printf 'folder: %d files of 1 MiB; %d runs (MB = 10^6 bytes); the sink reads every byte\n' "$count" "$runs"
bench_rate 'curl, one 1 GiB POST to the sink (the sink is not the limit)' $((1024 * block)) "${t_whole[*]}"
bench_rate "quorel, \"post_folder\", FolderThread $threads" $((count * block)) "${t_quorel[*]}"
bench_rate 'curl, the same block posts in sequence' $((count * block)) "${t_blocks[*]}"
bench_ratio 'quorel / curl-blocks' "${t_quorel[*]}" "${t_blocks[*]}" '(goal: at least 1)'
printf 'load average (1, 5, 15 min) before: %s, after: %s\n' "$load_before" "$(load)"
