# Shared by the benchmark scripts (sourced, not run): a work folder under
# /dev/shm (or TMPDIR) removed at the end, a free port, a local nginx with its
# own configuration, and the measuring and comparing helpers.
#
#   bench_work NAME          makes $work (and $www, $work/logs) and the cleanup
#   bench_free_port          prints a free port on 127.0.0.1
#   bench_nginx PORT CHECK [CERT KEY CA]
#                            starts nginx serving $www on PORT; CHECK is an
#                            address that must answer; with CERT and KEY it
#                            speaks TLS only, and CHECK is verified against CA
#   measure NAME DEST CMD... runs CMD in a fresh DEST under /usr/bin/time and
#                            appends "wall cpu peakKiB" to $work/NAME.times
#   same SERVED GOT          the files downloaded are those served, byte for byte

bench_work() {
  local base=/dev/shm
  [ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
  work=$(mktemp -d "$base/velmora-bench-$1.XXXXXX")
  www=$work/www
  mkdir -p "$www" "$work/logs"
  chmod 755 "$work"  # nginx's workers read as another user
  nginx_started=""
  trap bench_cleanup EXIT INT TERM
}

bench_cleanup() {
  if [ -n "$nginx_started" ] && [ -f "$work/nginx.pid" ]; then
    local pid
    pid=$(cat "$work/nginx.pid")
    nginx -p "$work" -c "$work/nginx.conf" -s stop 2>/dev/null || kill "$pid" 2>/dev/null || true
    # Bounded: nginx's workers end within a moment of the stop.
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  fi
  rm -rf "$work"
}

bench_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

bench_nginx() {
  local port=$1 check=$2 cert=${3:-} key=${4:-} ca=${5:-}
  local listen="listen 127.0.0.1:$port;" tls="" checkopts=()
  if [ -n "$cert" ]; then
    listen="listen 127.0.0.1:$port ssl;"
    tls="ssl_certificate $cert; ssl_certificate_key $key; ssl_protocols TLSv1.2 TLSv1.3;
    ssl_session_cache shared:bench:4m; ssl_session_tickets on;"
    checkopts=(--cacert "$ca")
  fi
  cat > "$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/logs/error.log warn;
daemon on;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  client_body_temp_path $work/logs/body;
  proxy_temp_path $work/logs/proxy;
  fastcgi_temp_path $work/logs/fastcgi;
  uwsgi_temp_path $work/logs/uwsgi;
  scgi_temp_path $work/logs/scgi;
  default_type application/octet-stream;
  server {
    $listen
    $tls
    root $www;
  }
}
CONF
  chmod -R a+rX "$www"
  # As a daemon, nginx returns once its socket listens: no wait is needed.
  nginx_started=yes
  nginx -p "$work" -c "$work/nginx.conf"
  curl -qsf "${checkopts[@]}" -o /dev/null "$check" || { echo "run.sh: nginx does not answer" >&2; exit 1; }
}

measure() {
  local name=$1 dest=$2
  shift 2
  rm -rf "$dest"
  mkdir -p "$dest"
  local status=0
  (cd "$dest" && /usr/bin/time -f "%e %U %S %M" -o "$work/time.out" "$@" > "$work/$name.log" 2>&1) || status=$?
  if [ "$status" -ne 0 ]; then
    echo "run.sh: $name failed with status $status:" >&2
    tail -20 "$work/$name.log" >&2
    exit 1
  fi
  awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$work/time.out" >> "$work/$name.times"
}

same() {
  local served=$1 got=$2
  if ! diff -rq --exclude=index.html "$served" "$got" > /dev/null; then
    echo "run.sh: $got differs from $served" >&2
    diff -rq --exclude=index.html "$served" "$got" | head -5 >&2
    exit 1
  fi
}
