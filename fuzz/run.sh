#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UBSan) into BUILD_DIR (default
# build-fuzz/) and runs each named target (default: all) for SECONDS_EACH seconds (default 600),
# PARALLEL at a time (default 1), each without network (a private network namespace holding only
# loopback). Then prints per target: executions per second, final coverage (cov, ft), corpus
# size and crashes. Exit status 1 when a target crashed.
#
#   SECONDS_EACH=600 PARALLEL=2 bash fuzz/run.sh [answer_head request_building quorel_commands brannix_commands]
#
# The growing corpus of a target lives in BUILD_DIR/corpus/<target> (seeded from
# fuzz/corpus/<target>), a crashing input in BUILD_DIR/artifacts/<target>/, the log in
# BUILD_DIR/logs/<target>.log. Replay inputs (crashes, seeds) once, in the same namespaces, with
# the command targets' events shown:
#
#   REPLAY="file..." bash fuzz/run.sh <target>
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build_dir=${BUILD_DIR:-build-fuzz}
seconds=${SECONDS_EACH:-600}
parallel=${PARALLEL:-1}
all_targets=(answer_head request_building quorel_commands brannix_commands)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

# clang and its runtime (libFuzzer, sanitizers) from Debian's packages.
missing=()
for p in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get update -q
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
generator=()
command -v ninja >/dev/null 2>&1 && [ ! -f "$build_dir/Makefile" ] && generator=(-G Ninja)
cmake -S . -B "$build_dir" "${generator[@]}" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DFUZZ=ON \
  -DBUILD_TESTING=OFF "${launcher[@]}" >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target "${targets[@]/#/fuzz_}"

# Runs a command with FUZZ_SCRATCH set to a folder of 64 MiB of its own (a tmpfs: a command may
# ask for a file of many gigabytes) in private network and mount namespaces with loopback only:
# as root directly, otherwise in a user namespace. Refuses when that is not possible (a fuzzed
# command could reach out, or fill a disk).
offline() {
  local scratch=$1
  shift
  local prefix=(unshare --net --mount)
  [ "$(id -u)" -eq 0 ] || prefix+=(--map-root-user)
  if ! "${prefix[@]}" true 2>/dev/null; then
    echo "run.sh: cannot create network and mount namespaces (unshare); not fuzzing" >&2
    return 1
  fi
  mkdir -p "$scratch"
  "${prefix[@]}" env FUZZ_SCRATCH="$scratch" bash -c \
    'ip link set lo up 2>/dev/null || true; mount -t tmpfs -o size=64m tmpfs "$FUZZ_SCRATCH" && exec "$@"' bash "$@"
}

run_target() {
  local t=$1
  local corpus="$build_dir/corpus/$t" artifacts="$build_dir/artifacts/$t/" log="$build_dir/logs/$t.log"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  local args=(-max_total_time="$seconds" -close_fd_mask=1 -print_final_stats=1 -timeout=25 -rss_limit_mb=2560
              -artifact_prefix="$artifacts")
  [ -f "fuzz/dict/$t.dict" ] && args+=(-dict="fuzz/dict/$t.dict")
  local dirs=("$corpus")
  [ -d "fuzz/corpus/$t" ] && dirs+=("fuzz/corpus/$t")
  offline "$root/$build_dir/scratch/$t" "$build_dir/fuzz/fuzz_$t" "${args[@]}" "${dirs[@]}" >"$log" 2>&1 || true
}

report() {
  local t=$1
  local log="$build_dir/logs/$t.log"
  local last execs crashes
  last=$(grep -P '^#[0-9]+\s' "$log" | tail -n 1 || true)
  execs=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  crashes=$(find "$build_dir/artifacts/$t" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
              -o -name 'oom-*' \) -newer "$log.start" | wc -l)
  printf '%-18s exec/s %-7s cov %-6s ft %-7s corpus %-14s crashes %s\n' "$t" "${execs:-?}" \
    "$(grep -oP 'cov: \K[0-9]+' <<<"$last" || echo '?')" "$(grep -oP 'ft: \K[0-9]+' <<<"$last" || echo '?')" \
    "$(grep -oP 'corp: \K[^ ]+' <<<"$last" || echo '?')" "$crashes"
  [ "$crashes" -eq 0 ]
}

if [ -n "${REPLAY:-}" ]; then
  # shellcheck disable=SC2086
  offline "$root/$build_dir/scratch/replay" env FUZZ_EVENTS=1 "$build_dir/fuzz/fuzz_${targets[0]}" $REPLAY
  exit
fi

running=0
for t in "${targets[@]}"; do
  mkdir -p "$build_dir/logs"
  touch "$build_dir/logs/$t.log.start"
  run_target "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait

status=0
for t in "${targets[@]}"; do
  report "$t" || status=1
done
exit $status
