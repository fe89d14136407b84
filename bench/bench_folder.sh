# Shared by the folder benchmark scripts (sourced, not run).

# Prints the path of a folder of COUNT files of 1 byte to 4 KiB in 100 sub-folders under
# $BENCH_DATA (default /tmp/vantor-bench); made once and kept for later runs.
bench_small_tree() {
  local count=$1
  local dir=${BENCH_DATA:-/tmp/vantor-bench}/tree-$count
  if [ ! -f "$dir.complete" ]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    /usr/bin/python3 - "$dir" "$count" <<'PY'
import os, random, sys
folder, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(20261216)
for i in range(count):
    sub = os.path.join(folder, "d%03d" % (i % 100))
    os.makedirs(sub, exist_ok=True)
    with open(os.path.join(sub, "f%06d.bin" % i), "wb") as out:
        out.write(rng.randbytes(rng.randint(1, 4096)))
PY
    touch "$dir.complete"
  fi
  echo "$dir"
}

# Prints the path of a folder of COUNT files of SIZE bytes under $BENCH_DATA; made once.
bench_equal_tree() {
  local count=$1 size=$2
  local dir=${BENCH_DATA:-/tmp/vantor-bench}/equal-$count-$size
  if [ ! -f "$dir.complete" ]; then
    rm -rf "$dir"
    mkdir -p "$dir"
    for i in $(seq -f '%05g' 1 "$count"); do head -c "$size" /dev/urandom > "$dir/f$i.bin"; done
    touch "$dir.complete"
  fi
  echo "$dir"
}

# Starts quorel on a free port with its runtime folder under WORK; sets quorel_port and quorel_pid.
start_quorel() {
  local work=$1
  quorel_port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  mkdir -m 700 "$work/runtime"
  QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime" "$quorel_bin" "port=$quorel_port" > "$work/quorel.out" 2>&1 &
  quorel_pid=$!
}
