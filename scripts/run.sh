#!/usr/bin/env bash
# Sets up the machine, builds, and starts the reference server (the page and its uploads and
# downloads, on 127.0.0.1:9800 unless REF_PORT says otherwise) and both programs (quorel on 9100,
# brannix on 9700 unless QUOREL_PORT / BRANNIX_PORT say otherwise), the programs allowing the
# page's origin. The server keeps its files in REF_DATA (default
# ${XDG_DATA_HOME:-~/.local/share}/lumora-server). Without a display the programs run offscreen.
# Extra arguments go to both programs. Ctrl-C ends all three.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
build_dir=${BUILD_DIR:-build}
quorel_port=${QUOREL_PORT:-9100}
brannix_port=${BRANNIX_PORT:-9700}
ref_port=${REF_PORT:-9800}
ref_data=${REF_DATA:-${XDG_DATA_HOME:-$HOME/.local/share}/lumora-server}
page_url="http://127.0.0.1:$ref_port/"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  export QT_QPA_PLATFORM=offscreen
fi
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d)
  export XDG_RUNTIME_DIR
fi

server_args=(--data "$ref_data" --port "$ref_port")
if [ -d page ]; then
  server_args+=(--page "$PWD/page")
else
  echo "run: no page/ folder here: the server answers / with 404 until the page is added"
fi
origins=(--allow-origin="http://127.0.0.1:$ref_port" --allow-origin="http://localhost:$ref_port")

pids=()
stop_all() { kill "${pids[@]}" 2>/dev/null || true; wait 2>/dev/null || true; }
trap stop_all EXIT INT TERM

"$build_dir/server/transfer_server" "${server_args[@]}" &
pids+=($!)
"$build_dir/uploader/quorel" "port=$quorel_port" "${origins[@]}" "$@" &
pids+=($!)
"$build_dir/downloader/brannix" "port=$brannix_port" "${origins[@]}" "$@" &
pids+=($!)

echo "run: quorel listens on ws://127.0.0.1:$quorel_port, brannix on ws://127.0.0.1:$brannix_port," \
     "the reference server on $page_url (files in $ref_data)"
echo "open $page_url in your browser (Ctrl-C stops all three)"
wait -n "${pids[@]}" || true
