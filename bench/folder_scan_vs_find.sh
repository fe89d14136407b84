#!/usr/bin/env bash
# Scans one folder of COUNT (default 100000) small files (100 sub-folders, 1 byte to 4 KiB each)
# in the same run:
#   - by quorel: "add_folder" then "scan_folder" over its WebSocket (bench_folder_driver), until
#     "scan_complete", whose description lists every file;
#   - by find: `find DIR -type f -printf '%s %p\n'`, the sizes and paths of the same files.
# Prints both times, the ratio quorel/find (goal: within 2x) and quorel's peak memory (VmHWM).
# Usage: bench/folder_scan_vs_find.sh [BUILD_DIR]   (COUNT may be set; the files are made once
# under $BENCH_DATA, default /tmp/vantor-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
count=${COUNT:-100000}
quorel_bin="$build_dir/uploader/quorel"
driver_bin="$build_dir/bench/bench_folder_driver"
cmake --build "$build_dir" --target quorel bench_folder_driver >/dev/null

source "bench/bench_folder.sh"
data_dir=$(bench_small_tree "$count")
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
find "$data_dir" -type f -printf '%s %p\n' > /dev/null   # directory entries cached for both
s=$(now)
find "$data_dir" -type f -printf '%s %p\n' > "$work/find.out"
e=$(now)
t_find=$(echo "$e - $s" | bc -l)

start_quorel "$work"
if ! read -r _ t_scan ended files < <("$driver_bin" "$quorel_port" "$data_dir" scan '{"FileFilter":"*"}'); then
  echo "the scan did not complete" >&2
  tail -n 20 "$work/quorel.out" >&2
  exit 1
fi
peak_kib=$(awk '/^VmHWM:/ {print $2}' "/proc/$quorel_pid/status")

printf 'folder: %d files of 1 byte to 4 KiB in 100 sub-folders, directory entries cached\n' "$count"
printf 'quorel "scan_folder" to "scan_complete": %8.3f s  (%s, %d files)\n' "$t_scan" "$ended" "$files"
printf 'find -type f -printf:                    %8.3f s  (%d files)\n' "$t_find" "$(wc -l < "$work/find.out")"
printf 'ratio quorel/find: %.2f (goal: at most 2)\n' "$(echo "$t_scan / $t_find" | bc -l)"
printf 'quorel peak memory (VmHWM): %.1f MB\n' "$(echo "$peak_kib * 1024 / 1000000" | bc -l)"
