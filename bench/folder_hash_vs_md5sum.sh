#!/usr/bin/env bash
# Hashes one folder of COUNT (default 1000) files of 1 MiB in the same run:
#   - by quorel: "scan_folder", then "check_folder" with "Md5Thread" 2 (timed from the command
#     to "md5_complete", whose description carries every digest), over its WebSocket;
#   - by md5sum: one process over the same files.
# Prints both times and the ratio md5sum/quorel (goal: above 1, since quorel hashes two files at
# once). The page cache is hot for both.
# Usage: bench/folder_hash_vs_md5sum.sh [BUILD_DIR]   (COUNT, MD5_THREAD may be set; the files are
# made once under $BENCH_DATA, default /tmp/vantor-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
count=${COUNT:-1000}
threads=${MD5_THREAD:-2}
quorel_bin="$build_dir/uploader/quorel"
driver_bin="$build_dir/bench/bench_folder_driver"
cmake --build "$build_dir" --target quorel bench_folder_driver >/dev/null

source "bench/bench_folder.sh"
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

now() { date +%s.%N; }
cat "$data_dir"/*.bin > /dev/null   # page cache hot for both
s=$(now)
md5sum "$data_dir"/*.bin > /dev/null
e=$(now)
t_md5sum=$(echo "$e - $s" | bc -l)

start_quorel "$work"
if ! "$driver_bin" "$quorel_port" "$data_dir" scan,check "{\"Md5Thread\":$threads}" > "$work/stages"; then
  echo "the hash pass did not complete" >&2
  tail -n 20 "$work/quorel.out" >&2
  exit 1
fi
t_check=$(awk '$1 == "check" {print $2}' "$work/stages")

printf 'folder: %d files of 1 MiB, page cache hot\n' "$count"
printf 'quorel "check_folder", Md5Thread %d: %8.3f s\n' "$threads" "$t_check"
printf 'md5sum, one process:            %8.3f s\n' "$t_md5sum"
printf 'ratio md5sum/quorel: %.2f (goal: above 1)\n' "$(echo "$t_md5sum / $t_check" | bc -l)"
