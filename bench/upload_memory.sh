#!/usr/bin/env bash
# Uploads a sparse file of 1 GiB and one of 20 GiB (SPARSE_GIB) to bench_upload_sink on loopback,
# each with a fresh quorel ("add_file", "post_file"), and prints quorel's peak resident memory
# (VmHWM) after each upload and their ratio: an upload's memory must not grow with the file's size.
# Usage: bench/upload_memory.sh [BUILD_DIR]   (SPARSE_GIB may be set; the files are made with
# truncate under $BENCH_DATA, default /tmp/vantor-bench, which must not be a tmpfs: reading its
# holes would fill memory). No other quorel may run (/tmp/quorel).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
big_gib=${SPARSE_GIB:-20}
quorel_bin="$build_dir/uploader/quorel"
sink_bin="$build_dir/bench/bench_upload_sink"
driver_bin="$build_dir/bench/bench_upload_driver"
cmake --build "$build_dir" --target quorel bench_upload_driver bench_upload_sink >/dev/null

source "bench/bench_folder.sh"
source "bench/bench_upload.sh"
data_dir=${BENCH_DATA:-/tmp/vantor-bench}
mkdir -p "$data_dir"
if [ "$(stat -f -c %T "$data_dir")" = tmpfs ]; then
  echo "$data_dir is a tmpfs: set BENCH_DATA to a folder on a disk" >&2
  exit 1
fi
work=$(mktemp -d "$data_dir/upload-memory.XXXXXX")
sink_pid=""; quorel_pid=""
cleanup() {
  set +e
  for pid in $quorel_pid $sink_pid; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

start_sink

# Uploads a sparse file of GIB GiB with a fresh quorel; sets peak (MiB of VmHWM) and seconds.
peak_of_upload() {
  local gib=$1 file="$work/sparse-$1GiB.bin" timing
  truncate -s "${gib}G" "$file"
  rm -rf "$work/runtime"
  start_quorel "$work"
  if ! timing=$("$driver_bin" "$quorel_port" "http://127.0.0.1:$sink_port/upload" "$file"); then
    echo "quorel's upload of $gib GiB failed" >&2
    tail -n 20 "$work/quorel.out" >&2
    exit 1
  fi
  seconds=${timing#* }
  peak=$(peak_mib "$quorel_pid")
  kill "$quorel_pid"; wait "$quorel_pid" 2>/dev/null || true; quorel_pid=""
  rm -f "$file"
}

peak_of_upload 1
small=$peak; small_s=$seconds
peak_of_upload "$big_gib"
big=$peak; big_s=$seconds
printf 'quorel peak memory (VmHWM), sparse files, blocks of 1 MiB to the sink:\n'
printf '   1 GiB: %8.1f MiB  (upload %.1f s)\n' "$small" "$small_s"
printf '%4d GiB: %8.1f MiB  (upload %.1f s)\n' "$big_gib" "$big" "$big_s"
printf 'ratio %d GiB / 1 GiB: %.3f (goal: about 1)\n' "$big_gib" "$(echo "$big / $small" | bc -l)"
printf 'load average: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
