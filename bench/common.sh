# Shared by the benchmark scripts (sourced, not run): a work folder under
# /dev/shm (or TMPDIR) removed at the end, a free port, a local nginx with its
# own configuration, and the measuring and comparing helpers.
#
#   bench_need TOOL...       stops the run when a tool is missing
#   bench_work NAME          makes $work (and $www, $work/logs) and the cleanup
#   bench_free_port          prints a free port on 127.0.0.1
#   bench_nginx PORT CHECK [CERT KEY CA]
#                            starts nginx serving $www on PORT; CHECK is an
#                            address that must answer; with CERT and KEY it
#                            speaks TLS only, and CHECK is verified against CA
#   bench_nginx_conf SERVERS writes nginx's configuration with these server
#                            blocks (bench_tls_listen PORT CERT KEY gives the
#                            directives of a TLS server)
#   bench_nginx_run CHECK [CURL OPTIONS]
#                            starts nginx as configured; CHECK must answer
#   bench_certificates       $pki/ca.pem, server.pem and server.key: an
#                            authority of the run's own and a certificate
#                            for 127.0.0.1 (EC P-256)
#   measure NAME DEST CMD... runs CMD in a fresh DEST under /usr/bin/time and
#                            appends "wall cpu peakKiB" to $work/NAME.times
#   measure_prepared NAME DEST CMD...
#                            the same in DEST as the caller prepared it
#   same SERVED GOT          the files downloaded are those served, byte for byte
#   bench_big_file           $www/big/one.bin, 1 GiB
#   bench_small_files        $www/k16/f0000.bin ..., 2000 files of 16 KiB
#   bench_link_page SET URL  $www/SET/index.html linking every SET/*.bin, and
#                            their addresses under URL in $work/SET.list (one a
#                            line) and $work/SET.curl (curl's -K form)
#   $bench_aria              aria2c with one connection a file, quiet
#   pick NAME, peak NAME     of $work/NAME.times: the median run by wall time
#                            ("wall cpu") of $runs, and the highest peak in MiB
#   bench_row WIDTH LABEL SET TOOL MIB
#                            one row of the table (scenario in WIDTH columns,
#                            MIB transferred) and wall[SET.TOOL] for the ratios

bench_need() {
  local tool
  for tool in "$@"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
      echo "run.sh: $tool is missing" >&2
      exit 1
    fi
  done
}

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
  if [ -n "$cert" ]; then
    bench_nginx_conf "server { $(bench_tls_listen "$port" "$cert" "$key") root $www; }"
    bench_nginx_run "$check" --cacert "$ca"
  else
    bench_nginx_conf "server { listen 127.0.0.1:$port; root $www; }"
    bench_nginx_run "$check"
  fi
}

bench_tls_listen() {
  echo "listen 127.0.0.1:$1 ssl; ssl_certificate $2; ssl_certificate_key $3; ssl_protocols TLSv1.2 TLSv1.3;
    ssl_session_cache shared:bench:4m; ssl_session_tickets on;"
}

bench_nginx_conf() {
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
  $1
}
CONF
}

bench_nginx_run() {
  local check=$1
  shift
  chmod -R a+rX "$www"
  # As a daemon, nginx returns once its socket listens: no wait is needed.
  nginx_started=yes
  nginx -p "$work" -c "$work/nginx.conf"
  curl -qsf "$@" -o /dev/null "$check" || { echo "run.sh: nginx does not answer $check" >&2; exit 1; }
}

bench_certificates() {
  pki=$work/pki
  mkdir -p "$pki"
  (
    cd "$pki"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
      -subj "/CN=velmora bench authority" -keyout ca.key -out ca.pem \
      -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj "/CN=127.0.0.1" \
      -keyout server.key -out server.csr
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' > ext.cnf
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext.cnf \
      -out server.pem
  ) > "$work/logs/openssl.log" 2>&1 || { echo "run.sh: openssl failed:" >&2; cat "$work/logs/openssl.log" >&2; exit 1; }
  chmod a+r "$pki"/*
}

measure() {
  rm -rf "$2"
  mkdir -p "$2"
  measure_prepared "$@"
}

measure_prepared() {
  local name=$1 dest=$2
  shift 2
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

bench_big_file() {
  mkdir -p "$www/big"
  head -c $((1024 * 1024 * 1024)) /dev/urandom > "$www/big/one.bin"
}

bench_small_files() {
  mkdir -p "$www/k16"
  head -c $((2000 * 16384)) /dev/urandom > "$work/k16.all"
  split -a 4 -d -b 16384 "$work/k16.all" "$www/k16/f"
  rm "$work/k16.all"
  local f
  for f in "$www/k16"/f*; do mv "$f" "$f.bin"; done
}

bench_link_page() {
  local set=$1 url=$2 f
  {
    echo "<html><body>"
    for f in "$www/$set"/*.bin; do echo "<a href=\"$(basename "$f")\">$(basename "$f")</a>"; done
    echo "</body></html>"
  } > "$www/$set/index.html"
  for f in "$www/$set"/*.bin; do echo "$url/$set/$(basename "$f")"; done > "$work/$set.list"
  sed 's/^/url = /' "$work/$set.list" > "$work/$set.curl"
}

bench_aria=(aria2c --no-conf -q --file-allocation=none --allow-overwrite=true --auto-file-renaming=false
            --summary-interval=0 --console-log-level=error -x 1 -s 1 -k 1M)

pick() {
  sort -n "$work/$1.times" | awk -v n="$runs" 'NR == int((n + 1) / 2) { print $1, $2 }'
}

peak() {
  sort -n -k3 "$work/$1.times" | tail -1 | awk '{ printf "%.1f", $3 / 1024 }'
}

bench_row() {
  local width=$1 label=$2 set=$3 tool=$4 mib=$5 w cpu
  read -r w cpu < <(pick "$set.$tool")
  wall[$set.$tool]=$w
  printf "%-${width}s %-12s %9.2f %9.1f %9.2f %10s\n" "$label" "$tool" "$w" \
    "$(awk -v m="$mib" -v w="$w" 'BEGIN { print (w > 0 ? m / w : 0) }')" "$cpu" "$(peak "$set.$tool")"
}
