# Shared by the download benchmark scripts (sourced, not run). The caller sets `work` (a scratch
# folder) and `brannix_bin`, and runs `trap bench_cleanup EXIT`.

# Kills and reaps the background process PID; nothing for an empty one.
bench_stop() {
  [ -n "$1" ] || return 0
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

# Stops brannix and nginx and removes the scratch folder.
bench_cleanup() {
  set +e
  bench_stop "${brannix_pid:-}"
  bench_stop "${nginx_pid:-}"
  rm -rf "${work:-}"
}

bench_free_port() {
  /usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# nginx as the tests run it: one foreground process of our own user, with its own prefix,
# configuration, pid file and logs, on a free loopback port; never the system service.
# LOCATION is the server block's location line(s); PROBE_PATH a path it serves.
# Sets nginx_pid and nginx_base (http://127.0.0.1:<port>).
bench_start_nginx() {
  local location=$1 probe_path=$2 dir=$work/nginx port
  mkdir -p "$dir/temp"
  for _ in 1 2 3; do   # a port taken between choosing and binding it gets another try
    port=$(bench_free_port)
    cat > "$dir/nginx.conf" <<CONF
master_process off;
pid "$dir/nginx.pid";
error_log "$dir/error.log" warn;
events {}
http {
  access_log off;
  client_body_temp_path "$dir/temp/client_body";
  proxy_temp_path "$dir/temp/proxy";
  fastcgi_temp_path "$dir/temp/fastcgi";
  uwsgi_temp_path "$dir/temp/uwsgi";
  scgi_temp_path "$dir/temp/scgi";
  sendfile on;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port;
    $location
  }
}
CONF
    /usr/sbin/nginx -p "$dir" -e "$dir/error.log" -c "$dir/nginx.conf" -g 'daemon off;' &
    nginx_pid=$!
    nginx_base="http://127.0.0.1:$port"
    for _ in $(seq 100); do
      if curl -sf -r 0-0 -o /dev/null "$nginx_base$probe_path"; then return 0; fi
      kill -0 "$nginx_pid" 2>/dev/null || break
      sleep 0.05
    done
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=""
  done
  echo "nginx did not start:" >&2
  cat "$dir/error.log" >&2
  exit 1
}

# Starts brannix offscreen on a free port; sets brannix_port and brannix_pid.
bench_start_brannix() {
  brannix_port=$(bench_free_port)
  mkdir -m 700 "$work/runtime"
  QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$work/runtime" "$brannix_bin" "port=$brannix_port" \
    > "$work/brannix.out" 2>&1 &
  brannix_pid=$!
  sleep 1
  if ! kill -0 "$brannix_pid" 2>/dev/null; then
    echo "brannix ended at once: only one may run (is another one holding /tmp/brannix?)" >&2
    exit 1
  fi
}
