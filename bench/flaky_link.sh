#!/usr/bin/env bash
# A flaky distant link: the benchmark link of bench/link/link.sh (25 ms each way, 100 Mbit/s,
# 0.5% loss; LINK_OPTIONS gives other bench_link options) with transfer_test_server in the server
# namespace resetting the connection of every RESET_EVERY-th (default 20) block request: a file
# GET half-way through its body, a block POST instead of its answer.
# One file of SIZE_MIB (default 64) MiB is downloaded by brannix ("ThreadBlock" 3, 1 MiB blocks)
# and uploaded by quorel (as written, and with "KeepAlive"), each with "BlockRetry" RETRIES
# (default 3), three ways: on the clean link, with the resets, and with the resets but no
# retries. Every completed copy is MD5-checked (the downloaded file, the server's stored upload).
# First one curl stream each way against the server shows it is not the limit. Prints each
# time (median of RUNS, default 3, and the spread of the runs), the resets the server made per
# run, and the time lost per reset: (time with resets - clean time) / resets. Needs root; the namespaces are removed on exit.
# Usage: bench/flaky_link.sh [BUILD_DIR]   (SIZE_MIB, RESET_EVERY, RETRIES, RUNS, LINK_OPTIONS and
#        BENCH_DATA (default /var/tmp/vantor-bench) may be set)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
size_mib=${SIZE_MIB:-64}
reset_every=${RESET_EVERY:-20}
retries=${RETRIES:-3}
runs=${RUNS:-3}
export BENCH_DATA=${BENCH_DATA:-/var/tmp/vantor-bench}
size=$((size_mib * 1048576))
cmake --build "$build_dir" --target bench_link brannix quorel bench_download_driver bench_upload_driver \
  transfer_test_server >/dev/null
build_dir=$(cd "$build_dir" && pwd)

source bench/bench_data.sh
source bench/bench_stats.sh
file=$(bench_source_file link "$size")
work=$(mktemp -d "$(dirname "$file")/flaky-run.XXXXXX")
source bench/link/link.sh

link_bench_up "$work" "$build_dir/bench/bench_link"

# The server serves the file from its root and stores uploads there; quorel uploads a link to
# the file in the run's folder, so a resume file of a failed upload goes with the run.
mkdir "$work/root" "$work/src"
ln "$file" "$work/root/flaky.bin"
ln "$file" "$work/src/flaky.bin"
"${link_server_exec[@]}" "$build_dir/tests/transfer_test_server" --root "$work/root" --host "$link_server_addr" \
  --port 8082 > "$work/server.out" 2>&1 &
link_pids+=($!)
server="http://$link_server_addr:8082"

link_start_program brannix "$build_dir/downloader/brannix" 9700
link_start_program quorel "$build_dir/uploader/quorel" 9100
for _ in $(seq 100); do
  in_client curl -s -o /dev/null -r 0-0 "$server/files/flaky.bin" && break
  sleep 0.1
done
source_md5=$(md5sum < "$file" | cut -d' ' -f1)

control() { in_client curl -sSf -o /dev/null -X POST -d "$1" "$server/$2"; }
# The block requests (file GETs and block POSTs) the server saw since its last reset.
block_requests() {
  in_client curl -sSf "$server/requests" \
    | python3 -c 'import json,sys; print(sum(1 for r in json.load(sys.stdin) if r["target"] == "/upload" or r["target"].startswith("/files/")))'
}

# One transfer: TOOL (brannix, quorel or quorel-keepalive) with RETRY_COUNT retries. Prints
# "<seconds> <block requests>" when the copy arrived MD5-equal, "failed <block requests>" when
# the program reported an error.
transfer() {   # TOOL RETRY_COUNT
  local config="{\"BlockRetry\":$2}" out seconds id copy
  [ "$1" != quorel-keepalive ] || config="{\"BlockRetry\":$2,\"KeepAlive\":true}"
  case $1 in
    brannix)
      out=$(mktemp -d "$work/out.XXXXXX")
      if seconds=$(in_client "$build_dir/bench/bench_download_driver" 9700 "$server/files/flaky.bin" "$size" "$out" \
                   "$config" 2> "$work/driver.err"); then
        copy="$out/out.bin"
      fi ;;
    quorel*)
      if read -r id seconds < <(in_client "$build_dir/bench/bench_upload_driver" 9100 "$server/upload" \
                                "$work/src/flaky.bin" "$config" 2> "$work/driver.err"); then
        copy="$work/root/$id"
      fi ;;
  esac
  local requests
  requests=$(block_requests)
  if [ -z "${copy:-}" ]; then
    echo "failed $requests"
    return
  fi
  [ "$(md5sum < "$copy" | cut -d' ' -f1)" = "$source_md5" ] || { echo "$1's copy differs" >&2; exit 1; }
  [ "$1" = brannix ] && rm -rf "$out"
  echo "$seconds $requests"
}

printf 'link: %s; the server resets one block request in %d; %d MiB; "BlockRetry" %d\n' \
  "${LINK_OPTIONS:-25 ms each way, 100 Mbit/s, 0.5% loss}" "$reset_every" "$size_mib" "$retries"
# The test server must not set the pace: one curl stream each way against it, on the clean link.
control '{}' reset
printf 'the test server over the clean link: curl download %.2f s, curl POST of the file %.2f s\n' \
  "$(in_client curl -sSf -o /dev/null -w '%{time_total}' "$server/files/flaky.bin")" \
  "$(in_client curl -sSf -o /dev/null -w '%{time_total}' -H 'Expect:' -X POST -T "$work/src/flaky.bin" "$server/sink")"
# "<median> (<lowest> .. <highest>)" of the numbers given.
spread_text() { printf '%s\n' "$@" | bench_spread | awk '{printf "%.2f (%.2f .. %.2f)", $1, $2, $3}'; }
printf '%d runs of each; times are medians (spread of the runs)\n' "$runs"
printf '%-18s %24s %24s %8s %14s   %s\n' program "clean (s)" "with resets (s)" resets "lost/reset (s)" "no retries, resets"
for tool in brannix quorel quorel-keepalive; do
  cleans=(); flakies=(); resets=0
  for _ in $(seq "$runs"); do
    control '{}' reset
    read -r clean _ < <(transfer "$tool" "$retries")
    control '{}' reset
    control "{\"resetEvery\":$reset_every}" control
    read -r flaky requests < <(transfer "$tool" "$retries")
    [ "$flaky" != failed ] || { echo "$tool failed with the resets and retries; $(cat "$work/driver.err")" >&2; exit 1; }
    cleans+=("$clean"); flakies+=("$flaky"); resets=$((resets + requests / reset_every))
  done
  control '{}' reset
  control "{\"resetEvery\":$reset_every}" control
  read -r bare bare_requests < <(transfer "$tool" 0)
  [ "$bare" = failed ] && bare="failed after $bare_requests requests" || bare="completed in $bare s"
  clean=$(printf '%s\n' "${cleans[@]}" | bench_median); flaky=$(printf '%s\n' "${flakies[@]}" | bench_median)
  resets=$((resets / runs))
  lost=0
  [ "$resets" -eq 0 ] || lost=$(echo "($flaky - $clean) / $resets" | bc -l)
  printf '%-18s %24s %24s %8d %14.3f   %s\n' "$tool" "$(spread_text "${cleans[@]}")" "$(spread_text "${flakies[@]}")" \
    "$resets" "$lost" "$bare"
done
printf 'load average (1, 5, 15 min): %s\n' "$(load)"
