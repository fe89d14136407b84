#!/usr/bin/env bash
# Scans one folder of COUNT (default 100000) small files (100 sub-folders, 1 byte to 4 KiB each)
# in the same run:
#   - by quorel: "add_folder" then "scan_folder" over its WebSocket (bench_folder_driver), until
#     "scan_complete", whose description lists every file. The driver's clock stops when the
#     event's whole frame has arrived; it parses the event after that, and the run fails unless
#     the event counts every file;
#   - by find: `find DIR -type f -printf '%s %p\n'`, the sizes and paths of the same files.
# Each run starts a fresh quorel. Prints both times (median of RUNS, default 3, and the spread of
# the runs), the ratio quorel/find (goal: at most 2), quorel's highest peak memory (VmHWM) and the
# load average. No server takes part.
# Usage: bench/folder_scan_vs_find.sh [BUILD_DIR]   (COUNT and RUNS may be set; the files are made
# once under $BENCH_DATA, default /tmp/vantor-bench)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
count=${COUNT:-100000}
runs=${RUNS:-3}
quorel_bin="$build_dir/uploader/quorel"
driver_bin="$build_dir/bench/bench_folder_driver"
cmake --build "$build_dir" --target quorel bench_folder_driver >/dev/null

source "bench/bench_folder.sh"
source "bench/bench_stats.sh"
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

stop_quorel() {
  kill "$quorel_pid" 2>/dev/null; wait "$quorel_pid" 2>/dev/null || true; quorel_pid=""
  rm -f "$data_dir".*.db
}
find "$data_dir" -type f -printf '%s %p\n' > /dev/null   # directory entries cached for both
load_before=$(load)
t_find=(); t_scan=(); peak_kib=0
for run in $(seq "$runs"); do
  s=$(now)
  find "$data_dir" -type f -printf '%s %p\n' > "$work/find.out"
  e=$(now)
  t_find+=("$(echo "$e - $s" | bc -l)")

  mkdir "$work/$run"
  start_quorel "$work/$run"
  if ! read -r _ seconds ended files < <("$driver_bin" "$quorel_port" "$data_dir" scan '{"FileFilter":"*"}'); then
    echo "the scan did not complete" >&2
    tail -n 20 "$work/$run/quorel.out" >&2
    exit 1
  fi
  if [ "$files" != "$count" ]; then
    echo "\"scan_complete\" counts $files files, not $count" >&2
    exit 1
  fi
  t_scan+=("$seconds")
  peak=$(awk '/^VmHWM:/ {print $2}' "/proc/$quorel_pid/status")
  [ "$peak" -le "$peak_kib" ] || peak_kib=$peak
  stop_quorel
done

printf 'folder: %d files of 1 byte to 4 KiB in 100 sub-folders, directory entries cached, %d runs\n' "$count" "$runs"
bench_seconds "quorel \"scan_folder\" to \"scan_complete\" ($ended, $files files)" "${t_scan[*]}"
bench_seconds "find -type f -printf ($(wc -l < "$work/find.out") files)" "${t_find[*]}"
bench_ratio 'quorel time / find time' "${t_find[*]}" "${t_scan[*]}" '(goal: at most 2)'
printf 'quorel peak memory (VmHWM): %.1f MB\n' "$(echo "$peak_kib * 1024 / 1000000" | bc -l)"
printf 'load average (1, 5, 15 min) before: %s, after: %s\n' "$load_before" "$(load)"
