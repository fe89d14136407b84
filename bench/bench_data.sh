# Shared by the benchmark scripts (sourced, not run).

# Prints the path of a random file of SIZE bytes under $BENCH_DATA (default /tmp/vantor-bench),
# named NAME-<MiB>MiB.bin; made once and kept for later runs.
bench_source_file() {
  local name=$1 size=$2
  local dir=${BENCH_DATA:-/tmp/vantor-bench}
  mkdir -p "$dir"
  local file="$dir/$name-$((size / 1048576))MiB.bin"
  if [ ! -f "$file" ] || [ "$(stat -c %s "$file")" -ne "$size" ]; then
    head -c "$size" /dev/urandom > "$file"
  fi
  echo "$file"
}
