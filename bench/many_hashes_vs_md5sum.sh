#!/usr/bin/env bash
# Hashes COUNT (default 10000) small files (1 byte to 8 KiB) in the same run:
#   - by quorel: COUNT "check_file" commands sent at once over its WebSocket by bench_check_driver,
#     as a page that hashes every file a user selected;
#   - by md5sum: one pass over the same files.
# Each run starts a fresh quorel. Prints both times (median of RUNS, default 3, and the spread of
# the runs), the ratio quorel/md5sum, how many files ended with "md5_complete" carrying md5sum's
# digest, and quorel's peak memory (VmHWM), which must stay under 500 MB: the exit status is 1
# when it does not, or when any file did not complete. No server takes part.
# Usage: bench/many_hashes_vs_md5sum.sh [BUILD_DIR]   (COUNT, RUNS, and MAX_STAGES for quorel's
# --max-stages, may be set in the environment; the files are made once under $BENCH_DATA)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
count=${COUNT:-10000}
runs=${RUNS:-3}
quorel_bin="$build_dir/uploader/quorel"
driver_bin="$build_dir/bench/bench_check_driver"
cmake --build "$build_dir" --target quorel bench_check_driver >/dev/null

data_dir=${BENCH_DATA:-/tmp/vantor-bench}/small-files-$count
if [ ! -f "$data_dir/.complete" ]; then
  rm -rf "$data_dir"
  mkdir -p "$data_dir"
  /usr/bin/python3 - "$data_dir" "$count" <<'PY'
import os, random, sys
folder, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(20240607)
for i in range(count):
    with open(os.path.join(folder, "f%06d.bin" % i), "wb") as out:
        out.write(rng.randbytes(rng.randint(1, 8192)))
PY
  touch "$data_dir/.complete"
fi

work=$(mktemp -d)
quorel_pid=""
cleanup() {
  set +e
  if [ -n "$quorel_pid" ]; then kill "$quorel_pid" 2>/dev/null; wait "$quorel_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

source "bench/bench_stats.sh"
files() { find "$data_dir" -name 'f*.bin' -print0 | sort -z; }
files | xargs -0 cat > /dev/null   # page cache hot for both
files | xargs -0 md5sum > "$work/list"
load_before=$(load)
t_md5sum=(); t_quorel=(); peak_kib=0; threads=0; all_complete=1
for run in $(seq "$runs"); do
  t_md5sum+=("$(bench_timed sh -c 'find "$1" -name "f*.bin" -print0 | sort -z | xargs -0 md5sum' md5 "$data_dir")")

  quorel_port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  options=("port=$quorel_port")
  if [ -n "${MAX_STAGES:-}" ]; then options+=("--max-stages=$MAX_STAGES"); fi
  mkdir -m 700 "$work/runtime-$run"
  QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime-$run" "$quorel_bin" "${options[@]}" > "$work/quorel.out" 2>&1 &
  quorel_pid=$!

  if ! read -r seconds complete mismatched other < <("$driver_bin" "$quorel_port" "$work/list"); then
    echo "the hashes did not all complete (only one quorel may run: is another one holding /tmp/quorel?)" >&2
    tail -n 20 "$work/quorel.out" >&2
    exit 1
  fi
  t_quorel+=("$seconds")
  [ "$complete" -eq "$count" ] || all_complete=0
  peak=$(awk '/^VmHWM:/ {print $2}' "/proc/$quorel_pid/status")
  [ "$peak" -le "$peak_kib" ] || peak_kib=$peak
  threads=$(awk '/^Threads:/ {print $2}' "/proc/$quorel_pid/status")
  kill "$quorel_pid"; wait "$quorel_pid" 2>/dev/null || true; quorel_pid=""
done
peak_mb=$(echo "$peak_kib * 1024 / 1000000" | bc -l)

printf 'files: %d of 1 byte to 8 KiB, page cache hot, %d runs; quorel --max-stages=%s\n' "$count" "$runs" "${MAX_STAGES:-8 (default)}"
bench_seconds "quorel, $count \"check_file\" at once" "${t_quorel[*]}"
printf '  last run: %d "md5_complete" with md5sum'"'"'s digest, %d other digests, %d other ends\n' \
  "$complete" "$mismatched" "$other"
bench_seconds 'md5sum, one pass' "${t_md5sum[*]}"
bench_ratio 'quorel / md5sum (speed)' "${t_quorel[*]}" "${t_md5sum[*]}"
printf 'quorel peak memory (VmHWM): %.1f MB (MB = 10^6 bytes), limit 500 MB; threads at the end: %s\n' \
  "$peak_mb" "$threads"
printf 'load average (1, 5, 15 min) before: %s, after: %s\n' "$load_before" "$(load)"
if [ "$all_complete" -ne 1 ] || [ "$(echo "$peak_mb >= 500" | bc)" -eq 1 ]; then
  echo "FAILED: every file must complete and the peak memory stay under 500 MB" >&2
  exit 1
fi
