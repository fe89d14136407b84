#!/usr/bin/env bash
# Peak resident memory of brannix for a 1 GiB and a 20 GiB download from the stock nginx on
# loopback (3 parallel blocks of 1 MiB, driven over its WebSocket by bench_download_driver).
# The 1 GiB source is random (its copy is MD5-checked); the 20 GiB source is sparse (`truncate`),
# so it costs no disk, but its copy is real: brannix reserves and writes all 20 GiB, so the run
# needs that much free space under BENCH_DATA (checked first; the copy is deleted right after).
# Each size runs in a fresh brannix; prints each one's VmHWM, their ratio, the throughput and the
# load average. A peak that grows with the file shows as a ratio well above 1.
# Usage: bench/download_memory.sh [BUILD_DIR]   (BIG_GIB may be set in the environment, default 20;
# DOWNLOAD_DRIVER names a prebuilt driver, and then nothing is built)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
big_gib=${BIG_GIB:-20}
small=$((1024 * 1048576))
big=$((big_gib * 1024 * 1048576))
brannix_bin="$build_dir/downloader/brannix"
driver_bin=${DOWNLOAD_DRIVER:-$build_dir/bench/bench_download_driver}
if [ -z "${DOWNLOAD_DRIVER:-}" ]; then
  cmake --build "$build_dir" --target brannix bench_download_driver >/dev/null
fi

source "bench/bench_data.sh"
small_file=$(bench_source_file download "$small")
data_dir=$(dirname "$small_file")
work=$(mktemp -d "$data_dir/memory-run.XXXXXX")
nginx_pid=""; brannix_pid=""
source "bench/bench_download.sh"
trap bench_cleanup EXIT
big_file="$work/sparse-${big_gib}GiB.bin"
truncate -s "$big" "$big_file"

free_kib=$(df -Pk "$work" | awk 'NR == 2 {print $4}')
if [ "$free_kib" -lt $((big / 1024 + 1048576)) ]; then
  echo "not enough free space under $data_dir for a ${big_gib} GiB copy (df: ${free_kib} KiB free)" >&2
  exit 1
fi

bench_start_nginx "location = /files/small.bin { alias \"$small_file\"; }
    location = /files/big.bin { alias \"$big_file\"; }" /files/small.bin
load() { cut -d' ' -f1-3 /proc/loadavg; }
cat "$small_file" > /dev/null   # hot in the page cache, as in download_vs_aria2c.sh

# Downloads `name` of `size` bytes with a fresh brannix; sets peak_kib (its VmHWM) and seconds.
peak_of() {
  local name=$1 size=$2 out_dir
  bench_stop "$brannix_pid"
  rm -rf "$work/runtime"
  bench_start_brannix
  out_dir="$work/out-$name"
  mkdir "$out_dir"
  if ! seconds=$("$driver_bin" "$brannix_port" "$nginx_base/files/$name" "$size" "$out_dir"); then
    echo "brannix's download of $name failed; its log:" >&2
    cat "$work/brannix.out" >&2
    exit 1
  fi
  peak_kib=$(awk '/^VmHWM:/ {print $2}' "/proc/$brannix_pid/status")
  if [ "$(stat -c %s "$out_dir/out.bin")" -ne "$size" ]; then
    echo "brannix's copy of $name has the wrong size" >&2
    exit 1
  fi
  if [ "$name" = small.bin ] && [ "$(md5sum < "$out_dir/out.bin")" != "$(md5sum < "$small_file")" ]; then
    echo "brannix's copy of $name differs from the source" >&2
    exit 1
  fi
  rm -rf "$out_dir"
  sync
}

load_before=$(load)
peak_of small.bin "$small"
small_peak=$peak_kib; small_s=$seconds
peak_of big.bin "$big"
big_peak=$peak_kib; big_s=$seconds
load_after=$(load)
printf 'brannix peak memory (VmHWM), 3 blocks of 1 MiB at once, from nginx on loopback (MB = 10^6 bytes):\n'
printf '  1 GiB (random, MD5-checked): %7.1f MiB   (%.1f MB/s)\n' "$(echo "$small_peak / 1024" | bc -l)" \
  "$(echo "$small / 1000000 / $small_s" | bc -l)"
printf '  %d GiB (sparse source):      %7.1f MiB   (%.1f MB/s)\n' "$big_gib" "$(echo "$big_peak / 1024" | bc -l)" \
  "$(echo "$big / 1000000 / $big_s" | bc -l)"
printf 'ratio %d GiB / 1 GiB: %.3f\n' "$big_gib" "$(echo "$big_peak / $small_peak" | bc -l)"
printf 'load average (1, 5, 15 min) before: %s, after: %s\n' "$load_before" "$load_after"
