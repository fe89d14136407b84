#!/usr/bin/env bash
# Runs SERVER_CMD in the server namespace and then CLIENT_CMD in the client namespace of a
# benchmark link (see link.sh: client 10.77.0.1, server 10.77.0.2; 25 ms each way, 100 Mbit/s,
# 0.5% loss unless LINK_OPTIONS gives other bench_link options), waits for CLIENT_CMD, then stops
# the server command and takes the link down, also on Ctrl-C. Needs root.
# Usage: bench/link/with_link.sh [BUILD_DIR] -- SERVER_CMD... -- CLIENT_CMD...
# e.g.   bench/link/with_link.sh build -- /usr/bin/python3 -m http.server 8080 -- \
#          sh -c 'sleep 1; curl -o /dev/null -w "%{time_connect} s to connect\n" http://10.77.0.2:8080/'
set -euo pipefail
cd "$(dirname "$0")/../.."
build_dir=build
if [ "${1:-}" != "--" ]; then build_dir=$1; shift; fi
[ "${1:-}" = "--" ] || { echo "usage: $0 [BUILD_DIR] -- SERVER_CMD... -- CLIENT_CMD..." >&2; exit 2; }
shift
server_cmd=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do server_cmd+=("$1"); shift; done
[ $# -gt 1 ] || { echo "usage: $0 [BUILD_DIR] -- SERVER_CMD... -- CLIENT_CMD..." >&2; exit 2; }
shift
cmake --build "$build_dir" --target bench_link >/dev/null
source bench/link/link.sh
server_pid=""
cleanup() {
  set +e
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; fi
  link_down
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# shellcheck disable=SC2086
link_up "$build_dir/bench/bench_link" ${LINK_OPTIONS:-}
"${link_server_exec[@]}" "${server_cmd[@]}" &
server_pid=$!
in_client "$@"
