# Shared by the upload benchmark scripts (sourced, not run).

# Prints one curl config section that posts one block exactly as quorel does: HTTP/1.0,
# "Connection: Close" (a new connection per block), quorel's block headers, the form fields
# pathSvr, pathRel, pathLoc and the file part with quorel's file name and part headers, no
# User-Agent. Arguments: URL ID PATHLOC PART OFFSET LEN INDEX COUNT SIZE PATHSVR PATHREL, where
# PART is a file holding the block's bytes, INDEX counts from 0 and SIZE is the file's length.
# Paths must hold only characters that quorel's URL encoding keeps (letters, digits, -./_).
# KEEP_ALIVE=1 posts HTTP/1.1 without "Connection: Close" instead (curl keeps the connection).
curl_block_section() {
  local url=$1 id=$2 path=$3 part=$4 offset=$5 len=$6 index=$7 count=$8 size=$9 path_svr=${10} path_rel=${11}
  local complete=false per=0
  [ $((index + 1)) -eq "$count" ] && complete=true
  [ "$offset" -gt 0 ] && per=$(( (offset + len) * 100 / size ))
  echo "url = \"$url\""
  if [ "${KEEP_ALIVE:-0}" = 1 ]; then echo 'http1.1'; else echo 'http1.0'; echo 'header = "Connection: Close"'; fi
  cat <<SECTION
output = "/dev/null"
write-out = "%{http_code}\\n"
header = "Expect:"
header = "User-Agent:"
header = "id: $id"
header = "blockOffset: $offset"
header = "blockCount: $count"
header = "blockIndex: $((index + 1))"
header = "blockSize: $len"
header = "blockSizeCry: $len"
header = "blockEncrypt: false"
header = "perSvr: $per%"
header = "lenLoc: $size"
header = "lenSvr: $offset"
header = "complete: $complete"
form = "pathSvr=$path_svr"
form = "pathRel=$path_rel"
form = "pathLoc=$path"
form = "file=@$part;filename=$path;type=application/octet-stream;headers=\\"Content-Transfer-Encoding: binary\\""
SECTION
}

# Splits FILE into blocks of BLOCK bytes under PARTS_DIR (once) and prints the curl config that
# posts them one after the other to URL as quorel posts FILE with the id ID and "pathSvr" PATHSVR.
# Arguments: URL ID FILE PARTS_DIR BLOCK PATHSVR
curl_file_config() {
  local url=$1 id=$2 file=$3 parts=$4 block=$5 path_svr=$6
  local size count i=0 part
  size=$(stat -c %s "$file")
  count=$(( (size + block - 1) / block ))
  if [ ! -d "$parts" ]; then
    mkdir -p "$parts"
    split -b "$block" -d -a 6 "$file" "$parts/blk."
  fi
  for part in "$parts"/blk.*; do
    [ "$i" -gt 0 ] && echo next
    curl_block_section "$url" "$id" "$file" "$part" $((i * block)) "$(stat -c %s "$part")" "$i" "$count" "$size" \
      "$path_svr" ""
    i=$((i + 1))
  done
}

# Prints quorel's peak resident memory (VmHWM) in MiB; PID is quorel's process id.
peak_mib() {
  awk '/^VmHWM:/ {printf "%.1f", $2 / 1024}' "/proc/$1/status"
}

# Starts $sink_bin on a free loopback port, its output in $work/sink.out; sets sink_pid and
# sink_port, or ends the script when the sink does not start.
start_sink() {
  "$sink_bin" --port 0 > "$work/sink.out" 2>&1 &
  sink_pid=$!
  sink_port=$(port_of "$work/sink.out")
  [ -n "$sink_port" ] || { echo "bench_upload_sink did not start" >&2; exit 1; }
}

# Waits until a server started with its output in FILE printed "port=<N>", then prints N.
port_of() {
  local out=$1
  for _ in $(seq 200); do grep -q '^port=' "$out" && break; sleep 0.05; done
  sed -n 's/^port=//p' "$out"
}
