#!/usr/bin/env bash
# Hashes one generated 1 GiB file with CryptoCalculator (MD5) and with md5sum in the same run,
# page cache hot, and prints both throughputs (median of RUNS and the spread of the runs) and their
# ratio (goal: at least 1.15); also MD5 computed on 1 MiB buffers in memory by libcrypto and by
# Crypto++ (the rate no file hash can pass), and the load average. No server takes part.
# Usage: bench/md5_vs_md5sum.sh [BUILD_DIR]   (SIZE_MIB and RUNS may be set in the environment)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
size_mib=${SIZE_MIB:-1024}
runs=${RUNS:-5}
cmake --build "$build_dir" --target bench_hash_file bench_md5_compute >/dev/null
source "bench/bench_data.sh"
source "bench/bench_stats.sh"
file=$(bench_source_file hash $((size_mib * 1048576)))
cat "$file" > /dev/null   # page cache hot for both

load_before=$(load)
ours=(); peer=(); evp=(); cpp=()
for _ in $(seq "$runs"); do
  read -r e1 c1 < <("$build_dir/bench/bench_md5_compute")
  evp+=("$e1"); cpp+=("$c1")
  read -r d1 t1 < <("$build_dir/bench/bench_hash_file" "$file" md5)
  s=$(now); d2=$(md5sum "$file" | cut -d' ' -f1); e=$(now)
  [ "$d1" = "$d2" ] || { echo "digest mismatch: $d1 vs $d2" >&2; exit 1; }
  ours+=("$t1"); peer+=("$(echo "$e - $s" | bc -l)")
done
bytes=$((size_mib * 1048576))
printf 'file: %d MiB, %d runs (MB = 10^6 bytes)\n' "$size_mib" "$runs"
bench_rate 'CryptoCalculator MD5' "$bytes" "${ours[*]}"
bench_rate 'md5sum' "$bytes" "${peer[*]}"
bench_ratio 'ours / md5sum' "${ours[*]}" "${peer[*]}" '(goal: at least 1.15)'
printf 'MD5 on 1 MiB buffers in memory: libcrypto %.1f MB/s, Crypto++ %.1f MB/s (medians)\n' \
  "$(printf '%s\n' "${evp[@]}" | bench_median)" "$(printf '%s\n' "${cpp[@]}" | bench_median)"
printf 'load average (1, 5, 15 min) before: %s, after: %s\n' "$load_before" "$(load)"
