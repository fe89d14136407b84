#!/usr/bin/env bash
# Transfers over a distant link: a client and a server network namespace joined by bench_link
# (bench/link/link.sh: 25 ms each way, 100 Mbit/s, 0.5% random loss; LINK_OPTIONS gives other
# bench_link options), so that real TCP pays its handshakes, slow start and loss recovery.
# In the same run, one generated file of SIZE_MIB (default 256) MiB:
#   download from nginx in the server namespace by
#     - curl, one stream,
#     - aria2c -x3 -s3 -k1M --file-allocation=falloc,
#     - brannix, "ThreadBlock" 3, blocks of 1 MiB (bench_download_driver) and the "init" members
#       of BRANNIX_INIT (default {"BlockAhead":true}; {} for the default wire),
#     - one curl process asking 1 MiB Range requests one after the other, each on a new
#       connection ("Connection: close"), as a block downloader without kept connections does;
#   upload to bench_upload_sink in the server namespace by
#     - curl, one POST of the whole file,
#     - one curl process posting 1 MiB multipart blocks one after the other, HTTP/1.0, a new
#       connection per block (quorel's wire),
#     - quorel (bench_upload_driver), and again with KEEPALIVE_INIT (a JSON object of "init"
#       members that keeps upload connections alive) when the quorel binary knows its key,
#     - quorel with FLIGHT_INIT (default {"KeepAlive":true,"ThreadBlock":4}: four blocks of
#       1 MiB in flight, each over its own kept connection) when the binary knows its second key,
#     - the same curl blocks over HTTP/1.1 and one kept connection (what quorel's keep-alive
#       setting sends: one block in flight, one answer awaited per block).
# First it prints the link's round trip (curl's TCP connect time) and the rate one curl stream
# gets over it (a 32 MiB file). Every download is MD5-checked; the sink reads every upload byte.
# brannix flushes its copy before "down_complete", so each peer's download is timed up to the end
# of `sync -d` of its copy. Each transfer's line also shows, from the namespaces' TCP counters, how many connections it
# opened, how many segments TCP sent again and how many retransmission time-outs it waited for.
# Prints each time, the ratios, and the load average before and after. Needs root; the
# namespaces are removed on exit, also on Ctrl-C. No other brannix or quorel matters: the
# programs run with a private /tmp in the client namespace.
# Usage: bench/link_vs_peers.sh [BUILD_DIR]   (SIZE_MIB, RUNS (default 1), LINK_OPTIONS,
#        KEEPALIVE_INIT, FLIGHT_INIT, BRANNIX_INIT, TOOLS (some of: curl aria2c brannix ranges whole
#        blocks quorel quorel-keepalive blocks-kept quorel-flight) and BENCH_DATA (default
#        /var/tmp/vantor-bench) may be set)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
size_mib=${SIZE_MIB:-256}
runs=${RUNS:-1}
keepalive_init=${KEEPALIVE_INIT:-'{"KeepAlive":true}'}
brannix_init=${BRANNIX_INIT:-'{"BlockAhead":true}'}
flight_init=${FLIGHT_INIT:-'{"KeepAlive":true,"ThreadBlock":4}'}
export BENCH_DATA=${BENCH_DATA:-/var/tmp/vantor-bench}
block=1048576
size=$((size_mib * block))
cmake --build "$build_dir" --target bench_link brannix quorel bench_download_driver bench_upload_driver \
  bench_upload_sink >/dev/null
build_dir=$(cd "$build_dir" && pwd)

source bench/bench_data.sh
file=$(bench_source_file link "$size")
check_file=$(bench_source_file link-check $((32 * block)))
data_dir=$(dirname "$file")
work=$(mktemp -d "$data_dir/link-run.XXXXXX")
source bench/link/link.sh

link_bench_up "$work" "$build_dir/bench/bench_link"

# Server side: nginx serving the data folder at /files/, the upload sink.
mkdir -p "$work/nginx/temp"
cat > "$work/nginx/nginx.conf" <<CONF
master_process off;
pid "$work/nginx/nginx.pid";
error_log "$work/nginx/error.log" warn;
events {}
http {
  access_log off;
  client_body_temp_path "$work/nginx/temp/client_body";
  proxy_temp_path "$work/nginx/temp/proxy";
  fastcgi_temp_path "$work/nginx/temp/fastcgi";
  uwsgi_temp_path "$work/nginx/temp/uwsgi";
  scgi_temp_path "$work/nginx/temp/scgi";
  sendfile on;
  default_type application/octet-stream;
  server {
    listen $link_server_addr:8080;
    location /files/ { alias "$data_dir/"; }
  }
}
CONF
"${link_server_exec[@]}" /usr/sbin/nginx -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" \
  -g 'daemon off;' &
link_pids+=($!)
"${link_server_exec[@]}" "$build_dir/bench/bench_upload_sink" --host "$link_server_addr" --port 8081 > "$work/sink.out" 2>&1 &
link_pids+=($!)
url="http://$link_server_addr:8080/files/$(basename "$file")"
check_url="http://$link_server_addr:8080/files/$(basename "$check_file")"
sink="http://$link_server_addr:8081/upload"

# Client side: brannix and quorel offscreen, each in its own private /tmp.
link_start_program brannix "$build_dir/downloader/brannix" 9700
link_start_program quorel "$build_dir/uploader/quorel" 9100

source bench/bench_stats.sh
# TCP counters of a namespace: "<connections opened> <segments retransmitted> <retransmission
# time-outs>" (its /proc/net/snmp and /proc/net/netstat).
tcp_counters() {
  ip netns exec "$1" awk '
    $1 == "Tcp:" && !t { for (i = 2; i <= NF; i++) tn[$i] = i; t = 1; next }
    $1 == "Tcp:" { opens = $tn["ActiveOpens"]; retrans = $tn["RetransSegs"] }
    $1 == "TcpExt:" && !x { for (i = 2; i <= NF; i++) xn[$i] = i; x = 1; next }
    $1 == "TcpExt:" { timeouts = $xn["TCPTimeouts"] }
    END { print opens, retrans, timeouts }' /proc/net/snmp /proc/net/netstat
}
# Both namespaces' counters added up.
link_counters() {
  local a b
  read -r -a a < <(tcp_counters "$link_client_ns")
  read -r -a b < <(tcp_counters "$link_server_ns")
  echo "$((a[0] + b[0])) $((a[1] + b[1])) $((a[2] + b[2]))"
}
for _ in $(seq 100); do
  in_client curl -s -o /dev/null -r 0-0 "$url" && in_client curl -s -o /dev/null "$sink" && break
  sleep 0.1
done
source_md5=$(md5sum < "$file" | cut -d' ' -f1)
cat "$check_file" > /dev/null

# The curl peers' config files: 1 MiB ranges on a new connection each; 1 MiB multipart blocks,
# HTTP/1.0, with the block headers quorel sends.
blocks=$(( (size + block - 1) / block ))
for ((i = 0; i < blocks; i++)); do
  first=$((i * block)); last=$(( first + block - 1 < size - 1 ? first + block - 1 : size - 1 ))
  printf 'url = "%s"\nrange = "%d-%d"\nheader = "Connection: close"\n' "$url" "$first" "$last"
  [ $((i + 1)) -eq "$blocks" ] || echo next
done > "$work/ranges.curl"
mkdir "$work/blocks"
split -b "$block" -d -a 5 "$file" "$work/blocks/blk."
i=0
for part in "$work"/blocks/blk.*; do
  offset=$((i * block)); len=$(stat -c %s "$part")
  cat <<SECTION
url = "$sink"
http1.0
output = "/dev/null"
write-out = "%{http_code}\\n"
header = "Expect:"
header = "id: curlblocks"
header = "blockOffset: $offset"
header = "blockIndex: $((i + 1))"
header = "blockCount: $blocks"
header = "blockSize: $len"
header = "lenLoc: $size"
form = "file=@$part;type=application/octet-stream"
SECTION
  i=$((i + 1))
  [ "$i" -eq "$blocks" ] || echo next
done > "$work/blocks.curl"
# The same blocks over one kept HTTP/1.1 connection.
grep -v '^http1.0$' "$work/blocks.curl" > "$work/blocks-kept.curl"
cat "$work"/blocks/blk.* > /dev/null

# The link itself.
rtt=$(in_client curl -s -o /dev/null -w '%{time_connect}' "$check_url")
check_rate=$(in_client curl -s -o /dev/null -w '%{speed_download}' "$check_url")
printf 'link: 10.77.0.1 <-> 10.77.0.2 through bench_link %s\n' "${LINK_OPTIONS:-(25 ms each way, 100 Mbit/s, 0.5% loss)}"
printf 'round trip (curl TCP connect): %.1f ms; one curl stream, 32 MiB: %.1f MB/s\n' \
  "$(echo "$rtt * 1000" | bc -l)" "$(echo "$check_rate / 1000000" | bc -l)"

# Downloads; each copy MD5-checked and removed.
download() {   # TOOL RUN: prints the seconds
  local out="$work/out-$1-$2" seconds
  mkdir "$out"
  case $1 in
    curl) seconds=$(bench_timed in_client sh -c 'curl -sSf -o "$1" "$2" && sync -d "$1"' curl "$out/out.bin" "$url") ;;
    aria2c) seconds=$(bench_timed in_client sh -c 'aria2c -q -x3 -s3 -k1M --file-allocation=falloc --allow-overwrite=true \
              --auto-file-renaming=false -d "$1" -o out.bin "$2" && sync -d "$1/out.bin"' aria2c "$out" "$url") ;;
    brannix) seconds=$(in_client "$build_dir/bench/bench_download_driver" 9700 "$url" "$size" "$out" "$brannix_init") \
               || { echo "brannix's download failed; its log:" >&2; cat "$work/brannix.out" >&2; exit 1; } ;;
    ranges) seconds=$(bench_timed in_client sh -c 'curl -sSf -K "$1" > "$2" && sync -d "$2"' ranges "$work/ranges.curl" "$out/out.bin") ;;
  esac
  [ "$(md5sum < "$out/out.bin" | cut -d' ' -f1)" = "$source_md5" ] || { echo "$1's copy differs" >&2; exit 1; }
  rm -rf "$out"
  echo "$seconds"
}
# Uploads: prints the seconds.
upload() {   # TOOL [INIT_JSON]
  local seconds ok id
  case $1 in
    whole) seconds=$(bench_timed in_client curl -sSf -X POST -T "$file" -H 'blockOffset: 0' -H 'Expect:' "$sink") ;;
    blocks|blocks-kept)
      local s e
      s=$(now)
      ok=$(in_client curl -sS -K "$work/$1.curl" | grep -c '^200$' || true)
      e=$(now)
      [ "$ok" -eq "$blocks" ] || { echo "curl blocks: only $ok of $blocks answered 200" >&2; exit 1; }
      seconds=$(echo "$e - $s" | bc -l) ;;
    quorel)
      read -r id seconds < <(in_client "$build_dir/bench/bench_upload_driver" 9100 "$sink" "$file" ${2:+"$2"}) \
        || { echo "quorel's upload failed; its log:" >&2; cat "$work/quorel.out" >&2; exit 1; } ;;
  esac
  echo "$seconds"
}

# The keep-alive "init" setting is measured only when quorel knows its key and the driver can
# pass it.
keepalive_key=$(printf '%s' "$keepalive_init" | sed -n 's/^{ *"\([^"]*\)".*/\1/p')
keepalive=""
# The driver's usage line names its arguments (it exits non-zero, hence not in a pipe).
driver_usage=$("$build_dir/bench/bench_upload_driver" 2>&1 || true)
if [ -n "$keepalive_key" ] && grep -qa "$keepalive_key" "$build_dir/uploader/quorel" \
   && [[ $driver_usage == *CONFIG_JSON* ]]; then
  keepalive=$keepalive_init
fi
flight=""
flight_key=$(printf '%s' "$flight_init" | sed -n 's/.*"\([^"]*\)" *: *[^,}]* *} *$/\1/p')
if [ -n "$keepalive" ] && [ -n "$flight_key" ] && grep -qa "$flight_key" "$build_dir/uploader/quorel"; then
  flight=$flight_init
fi

load_before=$(load)
declare -A t
tools=(curl aria2c brannix ranges whole blocks quorel)
[ -z "$keepalive" ] || tools+=(quorel-keepalive blocks-kept)
[ -z "$flight" ] || tools+=(quorel-flight)
# TOOLS (e.g. "aria2c brannix") runs only those.
[ -z "${TOOLS:-}" ] || read -r -a tools <<< "$TOOLS"

for run in $(seq "$runs"); do
  for tool in "${tools[@]}"; do
    read -r opens0 retrans0 timeouts0 < <(link_counters)
    case $tool in
      curl|aria2c|brannix|ranges) s=$(download "$tool" "$run") ;;
      quorel-keepalive) s=$(upload quorel "$keepalive") ;;
      quorel-flight) s=$(upload quorel "$flight") ;;
      *) s=$(upload "$tool") ;;
    esac
    t[$tool]="${t[$tool]:-} $s"
    read -r opens1 retrans1 timeouts1 < <(link_counters)
    printf '  run %d %-17s %7.2f s  TCP connections %5d, segments resent %6d, time-outs %4d  (load %s)\n' \
      "$run" "$tool" "$s" $((opens1 - opens0)) $((retrans1 - retrans0)) $((timeouts1 - timeouts0)) "$(load)"
  done
done
load_after=$(load)

ran() { [ -n "${t[$1]:-}" ]; }
printf '%d MiB over the link, %d run(s) (MB = 10^6 bytes)\n' "$size_mib" "$runs"
line() { ran "$2" || return 0; bench_rate "$1" "$size" "${t[$2]}"; }
line "download: curl, one stream" curl
line "download: aria2c -x3 -s3 -k1M" aria2c
line "download: brannix, ThreadBlock 3, $brannix_init" brannix
line "download: curl, 1 MiB ranges, new connection each" ranges
line "upload: curl, one POST of the whole file" whole
line "upload: curl, 1 MiB blocks, HTTP/1.0, new connection each" blocks
line "upload: quorel" quorel
if [ -n "$keepalive" ]; then
  line "upload: quorel with $keepalive" quorel-keepalive
  line "upload: curl, 1 MiB blocks, HTTP/1.1, one kept connection" blocks-kept
else echo "upload: quorel with $keepalive_init: skipped (quorel does not know \"$keepalive_key\", or the driver takes no CONFIG_JSON)"; fi
if [ -n "$flight" ]; then line "upload: quorel with $flight" quorel-flight
else echo "upload: quorel with $flight_init: skipped (quorel does not know \"$flight_key\")"; fi
ratio() { ran "$1" && ran "$2" || return 0; bench_ratio "$1 / $2" "${t[$1]}" "${t[$2]}"; }
ratio brannix aria2c
ratio brannix curl
ratio brannix ranges
ratio quorel whole
ratio quorel blocks
[ -z "$keepalive" ] || { ratio quorel-keepalive whole; ratio quorel-keepalive blocks-kept; ratio blocks-kept whole; }
[ -z "$flight" ] || { ratio quorel-flight whole; ratio quorel-flight quorel-keepalive; }
printf 'load average (1, 5, 15 min) before: %s, after: %s\n' "$load_before" "$load_after"
