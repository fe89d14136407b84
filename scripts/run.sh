#!/usr/bin/env bash
# Sets up the machine, builds, and starts both programs (quorel on 9100, brannix on 9700 unless
# QUOREL_PORT / BRANNIX_PORT say otherwise). Without a display they run offscreen. Ctrl-C ends both.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
build_dir=${BUILD_DIR:-build}
quorel_port=${QUOREL_PORT:-9100}
brannix_port=${BRANNIX_PORT:-9700}

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
fi
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d)
  export XDG_RUNTIME_DIR
fi

pids=()
stop_all() { kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; }
trap stop_all EXIT INT TERM

"$build_dir/uploader/quorel" "port=$quorel_port" "$@" &
pids+=($!)
"$build_dir/downloader/brannix" "port=$brannix_port" "$@" &
pids+=($!)

echo "run: quorel listens on ws://127.0.0.1:$quorel_port, brannix on ws://127.0.0.1:$brannix_port (Ctrl-C stops both)"
wait -n "${pids[@]}" || true
