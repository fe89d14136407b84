#!/usr/bin/env bash
# Uploads one generated file (1 GiB) to bench_upload_sink on loopback, a server that reads every
# body byte and answers {"offset":N} at once, so that it is not the limit. In the same run:
#   - curl, one POST of the whole file to the sink: the sink's own absorption speed, shown first;
#   - one curl process posting the file's 1 MiB blocks one after the other exactly as quorel posts
#     them (a config file with one section per block: HTTP/1.0, "Connection: Close", a new
#     connection per block, the same block headers, form fields and part headers);
#   - quorel ("add_file", "post_file" from byte 0; timed from "post_file" to "post_complete").
# Before the timed runs, both block posters send one file of 2.5 blocks to transfer_test_server,
# whose request log shows that their requests carry the same headers, HTTP version and body
# lengths; and quorel's upload of the whole file there is checked by MD5.
# Prints the throughputs (median of RUNS and the spread of the runs; MB = 10^6 bytes), the ratios
# quorel / curl-blocks (goal: at least 1) and quorel / one curl POST (goal: at least 0.9), quorel's
# peak memory (VmHWM) and the load average.
# Usage: bench/upload_vs_curl.sh [BUILD_DIR]
#   SIZE_MIB (default 1024) and RUNS (default 3) may be set; KEEP_ALIVE=1 runs both block posters
#   with a kept connection instead (quorel's "KeepAlive": true; curl HTTP/1.1, one connection).
#   Files live under $BENCH_DATA (default /tmp/vantor-bench). No other quorel may run (/tmp/quorel).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
size_mib=${SIZE_MIB:-1024}
runs=${RUNS:-3}
block=1048576
size=$((size_mib * block))
quorel_bin="$build_dir/uploader/quorel"
server_bin="$build_dir/tests/transfer_test_server"
sink_bin="$build_dir/bench/bench_upload_sink"
driver_bin="$build_dir/bench/bench_upload_driver"
cmake --build "$build_dir" --target quorel transfer_test_server bench_upload_driver bench_upload_sink >/dev/null
config='{}'
[ "${KEEP_ALIVE:-0}" = 1 ] && config='{"KeepAlive":true}'
curl_id=000000000000000000000000000c0e1a

source "bench/bench_data.sh"
source "bench/bench_folder.sh"
source "bench/bench_upload.sh"
source "bench/bench_stats.sh"
file=$(bench_source_file upload "$size")
work=$(mktemp -d "$(dirname "$file")/upload-run.XXXXXX")
server_pid=""; sink_pid=""; quorel_pid=""
cleanup() {
  set +e
  for pid in $quorel_pid $server_pid $sink_pid; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

start_sink
sink="http://127.0.0.1:$sink_port/upload"
"$server_bin" --root "$work/root" --port 0 > "$work/server.out" 2>&1 &
server_pid=$!
server_port=$(port_of "$work/server.out")
[ -n "$server_port" ] || { echo "transfer_test_server did not start" >&2; exit 1; }
base="http://127.0.0.1:$server_port"
start_quorel "$work"

quorel_upload() {  # URL FILE: prints "<id> <seconds>"
  if ! "$driver_bin" "$quorel_port" "$1" "$2" "$config"; then
    echo "quorel's upload failed (only one quorel may run: is another one holding /tmp/quorel?)" >&2
    tail -n 20 "$work/quorel.out" >&2
    exit 1
  fi
}

# The same requests from both block posters, checked in the test server's request log.
probe="$work/probe.bin"
head -c $((block * 5 / 2)) "$file" > "$probe"
read -r probe_id _ < <(quorel_upload "$base/upload" "$probe")
curl_file_config "$base/upload" "$curl_id" "$probe" "$work/probe-parts" "$block" /bench > "$work/probe.curl"
curl -sS -K "$work/probe.curl" > /dev/null
curl -sS "$base/requests" > "$work/requests.json"
printf 'request check (quorel against the curl loop): '
/usr/bin/python3 bench/compare_block_requests.py "$work/requests.json" "$probe_id" "$curl_id"

# quorel's copy of the whole file is exact.
source_md5=$(md5sum < "$file" | cut -d' ' -f1)
read -r whole_id _ < <(quorel_upload "$base/upload" "$file")
[ "$(md5sum < "$work/root/$whole_id" | cut -d' ' -f1)" = "$source_md5" ] ||
  { echo "the server's copy of quorel's upload differs from the source" >&2; exit 1; }
rm -f "$work/root/$whole_id"
kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=""

curl_file_config "$sink" "$curl_id" "$file" "$work/parts" "$block" /bench > "$work/blocks.curl"
blocks=$(grep -c '^url' "$work/blocks.curl")
cat "$file" "$work"/parts/blk.* > /dev/null   # page cache hot for everyone
load_before=$(load)
t_whole=(); t_blocks=(); t_quorel=()
for _ in $(seq "$runs"); do
  s=$(now)
  curl -sS -X POST -T "$file" -H 'blockOffset: 0' -H 'Expect:' "$sink" -o /dev/null
  e=$(now)
  t_whole+=("$(echo "$e - $s" | bc -l)")

  s=$(now)
  ok=$(curl -sS -K "$work/blocks.curl" | grep -c '^200$' || true)
  e=$(now)
  [ "$ok" -eq "$blocks" ] || { echo "curl blocks: only $ok of $blocks answered 200" >&2; exit 1; }
  t_blocks+=("$(echo "$e - $s" | bc -l)")

  read -r _ seconds < <(quorel_upload "$sink" "$file")
  t_quorel+=("$seconds")
done
load_after=$(load)

mode="HTTP/1.0, a new connection per block"
[ "${KEEP_ALIVE:-0}" = 1 ] && mode="kept connection"
printf 'file: %d MiB in %d blocks of 1 MiB, %d runs (MB = 10^6 bytes), quorel'"'"'s copy MD5-checked\n' \
  "$size_mib" "$blocks" "$runs"
bench_rate 'curl, one POST of the whole file (the sink is not the limit)' "$size" "${t_whole[*]}"
bench_rate "curl, block posts in one process" "$size" "${t_blocks[*]}"
bench_rate "quorel, block posts" "$size" "${t_quorel[*]}"
echo "block posts: $mode"
bench_ratio 'quorel / curl-blocks' "${t_quorel[*]}" "${t_blocks[*]}" '(goal: at least 1)'
bench_ratio 'quorel / curl, one POST' "${t_quorel[*]}" "${t_whole[*]}" '(goal: at least 0.9)'
printf 'quorel peak memory (VmHWM): %s MiB\n' "$(peak_mib "$quorel_pid")"
printf 'load average before / after: %s / %s\n' "$load_before" "$load_after"
