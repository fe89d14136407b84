#!/usr/bin/env bash
# Hashes one generated 1 GiB file with CryptoCalculator (MD5) and with md5sum in the same run,
# page cache hot, and prints both throughputs (median of RUNS) and their ratio; also MD5 computed on
# 1 MiB buffers in memory by libcrypto and by Crypto++, and the load average.
# Usage: bench/md5_vs_md5sum.sh [BUILD_DIR]   (SIZE_MIB and RUNS may be set in the environment)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
size_mib=${SIZE_MIB:-1024}
runs=${RUNS:-5}
cmake --build "$build_dir" --target bench_hash_file bench_md5_compute >/dev/null
source "bench/bench_data.sh"
file=$(bench_source_file hash $((size_mib * 1048576)))
cat "$file" > /dev/null   # page cache hot for both

median() { sort -n | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }
ours=(); peer=(); evp=(); cpp=()
for _ in $(seq "$runs"); do
  read -r e1 c1 < <("$build_dir/bench/bench_md5_compute")
  evp+=("$e1"); cpp+=("$c1")
  read -r d1 t1 < <("$build_dir/bench/bench_hash_file" "$file" md5)
  s=$(date +%s.%N); d2=$(md5sum "$file" | cut -d' ' -f1); e=$(date +%s.%N)
  [ "$d1" = "$d2" ] || { echo "digest mismatch: $d1 vs $d2" >&2; exit 1; }
  ours+=("$t1"); peer+=("$(echo "$e - $s" | bc -l)")
done
t_ours=$(printf '%s\n' "${ours[@]}" | median)
t_peer=$(printf '%s\n' "${peer[@]}" | median)
mb=$(echo "$size_mib * 1.048576" | bc -l)
printf 'file: %d MiB, %d runs, medians (MB = 10^6 bytes)\n' "$size_mib" "$runs"
printf 'CryptoCalculator MD5: %8.1f MB/s\n' "$(echo "$mb / $t_ours" | bc -l)"
printf 'md5sum:               %8.1f MB/s\n' "$(echo "$mb / $t_peer" | bc -l)"
printf 'ratio (ours / md5sum): %.3f\n' "$(echo "$t_peer / $t_ours" | bc -l)"
printf 'MD5 on 1 MiB buffers in memory: libcrypto %.1f MB/s, Crypto++ %.1f MB/s\n' \
  "$(printf '%s\n' "${evp[@]}" | median)" "$(printf '%s\n' "${cpp[@]}" | median)"
printf 'load average: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
