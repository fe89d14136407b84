#!/usr/bin/env bash
# Uploads one generated file (1 GiB) to transfer_test_server on loopback, in the same run:
#   - by quorel (driven over its WebSocket by bench_upload_driver: "add_file", "post_file"),
#   - by one curl process posting the same 1 MiB blocks one after the other to /upload (a config
#     file with one section per pre-split block, the same block headers, one reused connection),
#   - by one curl multipart POST of the whole file to /sink (the server's own absorption speed).
# Prints the throughputs (median of RUNS; MB = 10^6 bytes) and the ratios quorel/curl-blocks and
# quorel/curl-whole; checks the MD5 of both block uploads against the source.
# Usage: bench/upload_vs_curl.sh [BUILD_DIR]   (SIZE_MIB and RUNS may be set in the environment;
# UPLOAD_DRIVER names a prebuilt driver, and then nothing is built)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
size_mib=${SIZE_MIB:-1024}
runs=${RUNS:-3}
block=1048576
size=$((size_mib * block))
quorel_bin="$build_dir/uploader/quorel"
server_bin="$build_dir/tests/transfer_test_server"
driver_bin=${UPLOAD_DRIVER:-$build_dir/bench/bench_upload_driver}
if [ -z "${UPLOAD_DRIVER:-}" ]; then
  cmake --build "$build_dir" --target quorel transfer_test_server bench_upload_driver >/dev/null
fi

source "bench/bench_data.sh"
file=$(bench_source_file upload "$size")
data_dir=$(dirname "$file")
work=$(mktemp -d "$data_dir/upload-run.XXXXXX")
server_pid=""; quorel_pid=""
cleanup() {
  set +e
  for pid in $quorel_pid $server_pid; do
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

# The curl peer's blocks and its config file: one section per block, headers as quorel sends them.
mkdir "$work/blocks"
split -b "$block" -d -a 4 "$file" "$work/blocks/blk."
blocks=$(( (size + block - 1) / block ))
write_curl_config() {
  local url=$1 i=0 offset len complete
  for part in "$work"/blocks/blk.*; do
    offset=$((i * block)); len=$(stat -c %s "$part"); complete=false
    if [ $((i + 1)) -eq "$blocks" ]; then complete=true; fi
    cat <<SECTION
url = "$url"
output = "/dev/null"
write-out = "%{http_code}\\n"
header = "Expect:"
header = "id: curlblocks"
header = "blockOffset: $offset"
header = "blockIndex: $((i + 1))"
header = "blockCount: $blocks"
header = "blockSize: $len"
header = "blockSizeCry: $len"
header = "blockEncrypt: false"
header = "perSvr: $(( offset == 0 ? 0 : (offset + len) * 100 / size ))%"
header = "lenLoc: $size"
header = "lenSvr: $offset"
header = "complete: $complete"
form = "pathSvr=%2Fbench"
form = "pathRel="
form = "pathLoc=$(printf %s "$file" | sed 's|/|%2F|g')"
form = "file=@$part;type=application/octet-stream"
SECTION
    i=$((i + 1))
    if [ "$i" -lt "$blocks" ]; then echo next; fi
  done
}

# Server and quorel, each on a free loopback port.
"$server_bin" --root "$work/root" --port 0 > "$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 100); do grep -q '^port=' "$work/server.out" && break; sleep 0.05; done
server_port=$(sed -n 's/^port=//p' "$work/server.out")
[ -n "$server_port" ] || { echo "transfer_test_server did not start" >&2; exit 1; }
base="http://127.0.0.1:$server_port"
write_curl_config "$base/upload" > "$work/blocks.curl"

quorel_port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -m 700 "$work/runtime"
QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime" "$quorel_bin" "port=$quorel_port" > "$work/quorel.out" 2>&1 &
quorel_pid=$!

cat "$file" "$work"/blocks/blk.* > /dev/null   # page cache hot for everyone
now() { date +%s.%N; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
source_md5=$(md5sum < "$file" | cut -d' ' -f1)
t_quorel=(); t_blocks=(); t_whole=()
for run in $(seq "$runs"); do
  curl -sS -X POST "$base/reset" > /dev/null

  if ! read -r quorel_id seconds < <("$driver_bin" "$quorel_port" "$base/upload" "$file"); then
    echo "quorel's upload failed (only one quorel may run: is another one holding /tmp/quorel?)" >&2
    cat "$work/quorel.out" >&2
    exit 1
  fi
  t_quorel+=("$seconds")

  s=$(now)
  ok=$(curl -sS -K "$work/blocks.curl" | grep -c '^200$' || true)
  e=$(now)
  [ "$ok" -eq "$blocks" ] || { echo "curl blocks: only $ok of $blocks answered 200" >&2; exit 1; }
  t_blocks+=("$(echo "$e - $s" | bc -l)")

  s=$(now)
  curl -sS -F "file=@$file;type=application/octet-stream" "$base/sink" -o /dev/null
  e=$(now)
  t_whole+=("$(echo "$e - $s" | bc -l)")

  if [ "$run" -eq 1 ]; then
    for id in "$quorel_id" curlblocks; do
      got=$(md5sum < "$work/root/$id" | cut -d' ' -f1)
      [ "$got" = "$source_md5" ] || { echo "the server's copy from $id differs from the source" >&2; exit 1; }
    done
  fi
done

mb=$(echo "$size / 1000000" | bc -l)
q=$(printf '%s\n' "${t_quorel[@]}" | median)
b=$(printf '%s\n' "${t_blocks[@]}" | median)
w=$(printf '%s\n' "${t_whole[@]}" | median)
printf 'file: %d MiB in %d blocks of 1 MiB, %d runs, medians (MB = 10^6 bytes), copies MD5-checked\n' \
  "$size_mib" "$blocks" "$runs"
printf 'quorel, block posts:               %8.1f MB/s\n' "$(echo "$mb / $q" | bc -l)"
printf 'curl, block posts in one process:  %8.1f MB/s\n' "$(echo "$mb / $b" | bc -l)"
printf 'curl, whole file to /sink:         %8.1f MB/s  (the server'"'"'s own absorption speed)\n' \
  "$(echo "$mb / $w" | bc -l)"
printf 'ratio quorel / curl-blocks: %.3f\n' "$(echo "$b / $q" | bc -l)"
printf 'ratio quorel / curl-whole:  %.3f\n' "$(echo "$w / $q" | bc -l)"
