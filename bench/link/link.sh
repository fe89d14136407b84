# The benchmark link (sourced, not run; needs root): two network namespaces, "client" with
# 10.77.0.1/24 and "server" with 10.77.0.2/24, joined by bench_link through a TUN device in each.
#
#   link_up BENCH_LINK_BIN [bench_link options...]   sets link_client_ns, link_server_ns, link_pid
#                      and the command prefixes link_client_exec and link_server_exec
#   in_client CMD...   runs CMD in the client namespace, with a private /tmp (the programs' lock
#                      files live there, so a quorel or brannix of the host does not collide)
#   in_server CMD...   runs CMD in the server namespace
# To start a program in the background and keep its pid in $!, use the prefixes, not the
# functions:  "${link_server_exec[@]}" nginx ... &  (each step execs the next, no shell stays).
#   link_down          stops bench_link (its packet counts go to standard error) and deletes both
#                      namespaces; safe to call twice
#   link_bench_up WORK BENCH_LINK_BIN   for a benchmark script: link_up with LINK_OPTIONS, and on
#                      exit (also on Ctrl-C) the processes in link_pids stopped, the link taken
#                      down and the run folder WORK removed
#   link_start_program NAME BINARY PORT   starts quorel or brannix offscreen in the client
#                      namespace (log WORK/NAME.out), its pid kept in link_pids
link_client_addr=10.77.0.1
link_server_addr=10.77.0.2
link_client_ns=""; link_server_ns=""; link_pid=""
link_client_exec=(); link_server_exec=()

link_up() {
  local bin=$1; shift
  link_client_ns="vlink-client-$$"; link_server_ns="vlink-server-$$"
  link_server_exec=(ip netns exec "$link_server_ns")
  link_client_exec=(ip netns exec "$link_client_ns" unshare -m sh -c
                    'mount -t tmpfs -o mode=1777 link-tmp /tmp && exec "$@"' in_client)
  link_dir=$(mktemp -d /tmp/vlink.XXXXXX)
  ip netns add "$link_client_ns"
  ip netns add "$link_server_ns"
  "$bin" --netns-a "/run/netns/$link_client_ns" --netns-b "/run/netns/$link_server_ns" "$@" \
    > "$link_dir/out" 2> "$link_dir/err" &
  link_pid=$!
  for _ in $(seq 100); do
    grep -q '^ready$' "$link_dir/out" 2>/dev/null && break
    kill -0 "$link_pid" 2>/dev/null || { cat "$link_dir/err" >&2; return 1; }
    sleep 0.05
  done
  local ns addr
  for ns in "$link_client_ns:$link_client_addr" "$link_server_ns:$link_server_addr"; do
    addr=${ns#*:}; ns=${ns%%:*}
    ip -n "$ns" link set lo up
    ip -n "$ns" addr add "$addr/24" dev lnk0
    ip -n "$ns" link set lnk0 up
  done
}

link_down() {
  if [ -n "$link_pid" ]; then
    kill "$link_pid" 2>/dev/null || true
    wait "$link_pid" 2>/dev/null || true
    cat "$link_dir/err" >&2
    rm -rf "$link_dir"
    link_pid=""
  fi
  [ -z "$link_client_ns" ] || ip netns del "$link_client_ns" 2>/dev/null || true
  [ -z "$link_server_ns" ] || ip netns del "$link_server_ns" 2>/dev/null || true
  link_client_ns=""; link_server_ns=""
}

in_client() {
  "${link_client_exec[@]}" "$@"
}

in_server() {
  "${link_server_exec[@]}" "$@"
}

link_pids=()
link_work=""

link_bench_cleanup() {
  set +e
  for pid in "${link_pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  link_down
  [ -z "$link_work" ] || rm -rf "$link_work"
}

link_bench_up() {
  link_work=$1
  trap link_bench_cleanup EXIT
  trap 'exit 130' INT TERM
  # shellcheck disable=SC2086
  link_up "$2" ${LINK_OPTIONS:-}
  mkdir -m 700 "$link_work/runtime"
}

link_start_program() {
  QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$link_work/runtime" HOME="$link_work/home-$1" \
    "${link_client_exec[@]}" "$2" "port=$3" > "$link_work/$1.out" 2>&1 &
  link_pids+=($!)
}
