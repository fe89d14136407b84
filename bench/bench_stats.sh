# Figures of repeated runs, shared by the benchmark scripts (sourced, not run). A figure is the
# list of its runs' seconds, passed as one word ("${t_tool[*]}"); each line shows the median and
# the spread from the slowest to the fastest run.

now() { date +%s.%N; }
load() { cut -d' ' -f1-3 /proc/loadavg; }

# The median of the numbers on stdin.
bench_median() { sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# "<median> <lowest> <highest>" of the numbers on stdin.
bench_spread() {
  sort -g | awk '{a[NR]=$1} END {m = (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2; print m, a[1], a[NR]}'
}

# The seconds of each run of "$@".
bench_timed() {
  local s e
  s=$(now)
  "$@" > /dev/null
  e=$(now)
  echo "$e - $s" | bc -l
}

# bench_seconds LABEL "SECONDS...": the time of LABEL, median and spread of its runs.
bench_seconds() {
  local m lo hi
  read -r m lo hi < <(printf '%s\n' $2 | bench_spread)
  printf '%-62s %8.3f s    (runs %.3f .. %.3f s)\n' "$1" "$m" "$lo" "$hi"
}

# bench_rate LABEL BYTES "SECONDS...": the throughput of LABEL (MB = 10^6 bytes), median and spread
# (the slowest run's rate .. the fastest run's).
bench_rate() {
  local m lo hi
  read -r m lo hi < <(printf '%s\n' $3 | bench_spread)
  printf '%-62s %8.1f MB/s (runs %.1f .. %.1f)\n' "$1" "$(echo "$2 / 1000000 / $m" | bc -l)" \
    "$(echo "$2 / 1000000 / $hi" | bc -l)" "$(echo "$2 / 1000000 / $lo" | bc -l)"
}

# bench_ratio LABEL "OURS_SECONDS..." "PEER_SECONDS..." [NOTE]: how many times faster ours is than
# the peer: the ratio of the medians, and the spread of the ratios of runs made side by side.
bench_ratio() {
  local ours peer m lo hi i
  read -r -a ours <<< "$2"
  read -r -a peer <<< "$3"
  read -r m lo hi < <(for ((i = 0; i < ${#ours[@]} && i < ${#peer[@]}; i++)); do
                        echo "${peer[i]} / ${ours[i]}" | bc -l
                      done | bench_spread)
  m=$(echo "$(printf '%s\n' "${peer[@]}" | bench_median) / $(printf '%s\n' "${ours[@]}" | bench_median)" | bc -l)
  printf 'ratio %-56s %8.3f      (runs %.3f .. %.3f)%s\n' "$1:" "$m" "$lo" "$hi" "${4:+  $4}"
}

# The CPU seconds process PID has used so far (user and system).
bench_cpu_seconds() {
  awk -v tick="$(getconf CLK_TCK)" '{print ($14 + $15) / tick}' "/proc/$1/stat"
}
