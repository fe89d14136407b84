#!/usr/bin/env bash
# Hashes one folder of COUNT (default 1000) files of 1 MiB in the same run:
#   - by quorel: "scan_folder", then "check_folder" with "Md5Thread" 2 (timed from the command
#     to "md5_complete", whose description carries every digest), over its WebSocket;
#   - by md5sum: one process over the same files.
# Each run starts a fresh quorel. Prints both times (median of RUNS, default 3, and the spread of
# the runs) and the ratio md5sum/quorel (goal: above 1, since quorel hashes two files at once).
# The page cache is hot for both; no server takes part.
# Usage: bench/folder_hash_vs_md5sum.sh [BUILD_DIR]   (COUNT, MD5_THREAD, RUNS may be set; the
# files are made once under $BENCH_DATA, default /tmp/vantor-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
count=${COUNT:-1000}
threads=${MD5_THREAD:-2}
runs=${RUNS:-3}
quorel_bin="$build_dir/uploader/quorel"
driver_bin="$build_dir/bench/bench_folder_driver"
cmake --build "$build_dir" --target quorel bench_folder_driver >/dev/null

source "bench/bench_folder.sh"
source "bench/bench_stats.sh"
data_dir=$(bench_equal_tree "$count" 1048576)
work=$(mktemp -d)
quorel_pid=""
cleanup() {
  set +e
  if [ -n "$quorel_pid" ]; then kill "$quorel_pid" 2>/dev/null; wait "$quorel_pid" 2>/dev/null; fi
  rm -rf "$work"
  rm -f "$data_dir".*.db
}
trap cleanup EXIT

cat "$data_dir"/*.bin > /dev/null   # page cache hot for both
load_before=$(load)
t_md5sum=(); t_check=()
for run in $(seq "$runs"); do
  t_md5sum+=("$(bench_timed md5sum "$data_dir"/*.bin)")

  mkdir "$work/$run"
  start_quorel "$work/$run"
  if ! "$driver_bin" "$quorel_port" "$data_dir" scan,check "{\"Md5Thread\":$threads}" > "$work/stages"; then
    echo "the hash pass did not complete" >&2
    tail -n 20 "$work/$run/quorel.out" >&2
    exit 1
  fi
  t_check+=("$(awk '$1 == "check" {print $2}' "$work/stages")")
  kill "$quorel_pid"; wait "$quorel_pid" 2>/dev/null || true; quorel_pid=""
  rm -f "$data_dir".*.db
done

printf 'folder: %d files of 1 MiB, page cache hot, %d runs (MB = 10^6 bytes)\n' "$count" "$runs"
bench_rate "quorel \"check_folder\", Md5Thread $threads" $((count * 1048576)) "${t_check[*]}"
bench_rate 'md5sum, one process' $((count * 1048576)) "${t_md5sum[*]}"
bench_ratio 'quorel / md5sum' "${t_check[*]}" "${t_md5sum[*]}" '(goal: above 1)'
printf 'load average (1, 5, 15 min) before: %s, after: %s\n' "$load_before" "$(load)"
