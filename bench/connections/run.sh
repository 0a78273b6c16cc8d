#!/usr/bin/env bash
# Connections: velmora-get side by side with curl and aria2, in one run,
# against one nginx on 127.0.0.1 (its own configuration, free ports, one
# server for http and one for https with a certificate made for the run,
# started and stopped here):
#   1. 2000 files of 16 KiB over http, 5 at once: velmora-get (a page of
#      links), curl -Z --parallel-max 5, aria2 -j5 (the addresses from a list).
#      Kept connections are what this measures.
#   2. the same over https: velmora-get, curl, aria2.
#   3. one file of 1 GiB from a location nginx holds to LIMIT per connection
#      (default 100m bytes a second): velmora-get with one connection, with
#      four (--connections), aria2c -x4 -s4.
#   4. velmora-get --limit-rate 5M over 50 MiB: the wall time against the 10
#      seconds the limit makes (curl --limit-rate 5M beside it).
# velmora-get runs with -q, as curl and aria2 run silent.
# For each: wall time, MB/s (MB = 2^20 bytes), CPU seconds and peak memory
# from /usr/bin/time, the median run of RUNS (default 3). Every download is
# compared with what was served. Files live under /dev/shm (or TMPDIR) and
# are deleted at the end.
#
#   bash bench/connections/run.sh [path/to/velmora-get]
#
# Without an argument: $VELMORA_GET, else build/src/get/velmora-get.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
vg=${1:-${VELMORA_GET:-$top/build/src/get/velmora-get}}
runs=${RUNS:-3}
limit=${LIMIT:-100m}

source "$here/../common.sh"
bench_need "$vg" nginx curl aria2c openssl /usr/bin/time python3
vg=$(cd "$(dirname "$vg")" && pwd)/$(basename "$vg")
bench_work connections

# --- the certificates ----------------------------------------------------------
bench_certificates

# --- the files -------------------------------------------------------------
mkdir -p "$work/home" "$www/rate"
echo "run.sh: making the files in $work" >&2
bench_big_file
bench_small_files
head -c $((50 * 1024 * 1024)) /dev/urandom > "$www/rate/fifty.bin"
chmod -R a+rX "$www"

port=$(bench_free_port)
tport=$(bench_free_port)
while [ "$tport" = "$port" ]; do tport=$(bench_free_port); done
url=http://127.0.0.1:$port
turl=https://127.0.0.1:$tport
# One page of links per scheme; the lists name the same files.
bench_link_page k16 "$url"
mkdir -p "$www/k16s"
for f in "$www/k16"/*.bin; do ln "$f" "$www/k16s/$(basename "$f")"; done
bench_link_page k16s "$turl"

# --- nginx -------------------------------------------------------------------
bench_nginx_conf "server { listen 127.0.0.1:$port; root $www; location /big/ { limit_rate $limit; } }
  server { $(bench_tls_listen "$tport" "$pki/server.pem" "$pki/server.key") root $www; }"
bench_nginx_run "$url/k16/f0000.bin"
curl -qsf --cacert "$pki/ca.pem" -o /dev/null "$turl/k16s/f0000.bin" ||
  { echo "run.sh: nginx does not answer over TLS" >&2; exit 1; }

vg_env=(env VELMORA_HOME="$work/home" SSL_CERT_FILE="$pki/ca.pem")
aria=("${bench_aria[@]}")
big_got() { cmp -s "$www/big/one.bin" "$1" || { echo "run.sh: $2's 1 GiB file differs" >&2; exit 1; }; }

for run in $(seq 1 "$runs"); do
  echo "run.sh: round $run of $runs" >&2
  # 1. and 2. many small files, five at once
  for set in k16 k16s; do
    if [ $set = k16 ]; then u=$url; tls=(); else u=$turl; tls=(--cacert "$pki/ca.pem"); fi
    d=$work/got/$set
    measure $set.velmora-get "$d" "${vg_env[@]}" "$vg" -q --out "$d" --slots 5 --ext .bin --policy overwrite \
      "$u/$set/index.html"
    same "$www/$set" "$d/127.0.0.1_${u##*:}"
    measure $set.curl "$d" curl -q -sS -f "${tls[@]}" --remote-name-all -Z --parallel-max 5 --parallel-immediate \
      -K "$work/$set.curl"
    same "$www/$set" "$d"
    if [ $set = k16 ]; then
      measure $set.aria2 "$d" "${aria[@]}" -j 5 -d "$d" -i "$work/$set.list"
    else
      measure $set.aria2 "$d" "${aria[@]}" --ca-certificate="$pki/ca.pem" -j 5 -d "$d" -i "$work/$set.list"
    fi
    same "$www/$set" "$d"
    rm -rf "$d"
  done

  # 3. one large file from a server that holds each connection to a rate
  d=$work/got/big
  measure big.one "$d" "${vg_env[@]}" "$vg" -q --direct --connections 1 --out "$d" --policy overwrite "$url/big/one.bin"
  big_got "$d/127.0.0.1_$port/one.bin" "velmora-get (one connection)"
  measure big.four "$d" "${vg_env[@]}" "$vg" -q --direct --connections 4 --out "$d" --policy overwrite "$url/big/one.bin"
  big_got "$d/127.0.0.1_$port/one.bin" "velmora-get (four connections)"
  measure big.aria2 "$d" aria2c --no-conf -q --file-allocation=none --allow-overwrite=true \
    --auto-file-renaming=false --summary-interval=0 --console-log-level=error -x 4 -s 4 -k 1M -d "$d" \
    "$url/big/one.bin"
  big_got "$d/one.bin" "aria2"
  rm -rf "$d"

  # 4. the speed limit
  d=$work/got/rate
  measure rate.velmora-get "$d" "${vg_env[@]}" "$vg" -q --direct --limit-rate 5M --out "$d" --policy overwrite \
    "$url/rate/fifty.bin"
  cmp -s "$www/rate/fifty.bin" "$d/127.0.0.1_$port/fifty.bin" || { echo "run.sh: the limited file differs" >&2; exit 1; }
  measure rate.curl "$d" curl -q -sS -f --limit-rate 5M -o fifty.bin "$url/rate/fifty.bin"
  rm -rf "$d"
done

# --- the table ---------------------------------------------------------------
declare -A wall
printf '\n%-30s %-12s %9s %9s %9s %10s\n' scenario tool "wall s" "MB/s" "CPU s" "peak MiB"
for tool in velmora-get curl aria2; do bench_row 30 "2000 x 16 KiB http, 5 at once" k16 $tool 31.25; done
for tool in velmora-get curl aria2; do bench_row 30 "2000 x 16 KiB https, 5 at once" k16s $tool 31.25; done
for tool in one four aria2; do bench_row 30 "1 GiB at $limit/connection" big $tool 1024; done
for tool in velmora-get curl; do bench_row 30 "50 MiB at --limit-rate 5M" rate $tool 50; done

echo
verdict=0
# at_most LABEL A B LIMIT: wall[A] / wall[B] must be at most LIMIT.
at_most() {
  local r ok=met
  r=$(awk -v a="${wall[$2]}" -v b="${wall[$3]}" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  awk -v r="$r" -v l="$4" 'BEGIN { exit !(r <= l) }' || { ok=MISSED; verdict=1; }
  printf '%-52s %6s  (target at most %s)  %s\n' "$1" "$r" "$4" "$ok"
}
# 1.0 x curl; 1.5 x aria2 is at most 1/1.5 of its time.
at_most "16 KiB http: velmora-get / curl -Z" k16.velmora-get k16.curl 1.0
at_most "16 KiB http: velmora-get / aria2 -j5" k16.velmora-get k16.aria2 0.67
at_most "16 KiB https: velmora-get / aria2 -j5" k16s.velmora-get k16s.aria2 0.67
at_most "1 GiB: four connections / one (3.5 x faster)" big.four big.one 0.286
at_most "1 GiB: four connections / aria2 -x4 -s4" big.four big.aria2 1.0
r=$(awk -v w="${wall[rate.velmora-get]}" 'BEGIN { printf "%.2f", w }')
ok=met
awk -v w="$r" 'BEGIN { exit !(w >= 9.5 && w <= 10.5) }' || { ok=MISSED; verdict=1; }
printf '%-52s %6s  (target 10 s within 5 %%)  %s\n' "--limit-rate 5M over 50 MiB: wall seconds" "$r" "$ok"
exit $verdict
