#!/usr/bin/env bash
# velmora-get over https side by side with curl (and aria2), in one run,
# against one nginx speaking TLS on 127.0.0.1 (its own configuration, a free
# port, started and stopped here) with a certificate made for the run by the
# openssl command: an authority of its own and a server certificate for
# 127.0.0.1 (EC P-256), which every client is told to trust (velmora-get
# through SSL_CERT_FILE, curl and aria2 through their CA options).
#   1. one file of 1 GiB (velmora-get --direct; curl)
#   2. 2000 files of 16 KiB, 5 at once (velmora-get scans a page of links;
#      curl --parallel and aria2 read the same addresses from a list)
# For each: wall time, MB/s (MB = 2^20 bytes), CPU seconds (user + system)
# and peak memory from /usr/bin/time, the median run of RUNS (default 5).
# The target: the 1 GiB file in at most 1.0 times curl's wall time. The many
# small files have no target; their ratio to aria2 is reported. Every download
# is compared with what was served. Files live under /dev/shm (or TMPDIR) and
# are deleted at the end.
#
#   bash bench/tls/run.sh [path/to/velmora-get]
#
# Without an argument: $VELMORA_GET, else build/src/get/velmora-get.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
vg=${1:-${VELMORA_GET:-$top/build/src/get/velmora-get}}
runs=${RUNS:-5}

source "$here/../common.sh"
bench_need "$vg" nginx curl aria2c openssl /usr/bin/time python3
vg=$(cd "$(dirname "$vg")" && pwd)/$(basename "$vg")
bench_work tls

# --- the certificates ----------------------------------------------------------
bench_certificates

# --- the files -------------------------------------------------------------
mkdir -p "$work/home"
echo "run.sh: making the files in $work" >&2
bench_big_file
bench_small_files

port=$(bench_free_port)
url=https://127.0.0.1:$port
bench_link_page k16 "$url"
chmod -R a+rX "$www"

# --- nginx -------------------------------------------------------------------
bench_nginx "$port" "$url/k16/f0001.bin" "$pki/server.pem" "$pki/server.key" "$pki/ca.pem"

vg_env=(env VELMORA_HOME="$work/home" SSL_CERT_FILE="$pki/ca.pem" SSL_CERT_DIR="$pki")
aria=("${bench_aria[@]}" --ca-certificate="$pki/ca.pem")

for run in $(seq 1 "$runs"); do
  echo "run.sh: round $run of $runs" >&2
  # 1. one file of 1 GiB
  d=$work/got/big
  measure big.velmora-get "$d" "${vg_env[@]}" "$vg" --direct --out "$d" --policy overwrite "$url/big/one.bin"
  cmp -s "$www/big/one.bin" "$d/127.0.0.1_$port/one.bin" || { echo "run.sh: velmora-get's 1 GiB file differs" >&2; exit 1; }
  measure big.curl "$d" curl -q -sS -f --cacert "$pki/ca.pem" -o one.bin "$url/big/one.bin"
  cmp -s "$www/big/one.bin" "$d/one.bin" || { echo "run.sh: curl's 1 GiB file differs" >&2; exit 1; }
  rm -rf "$d"

  # 2. 2000 small files, five at once
  d=$work/got/k16
  measure k16.velmora-get "$d" "${vg_env[@]}" "$vg" --out "$d" --slots 5 --ext .bin --policy overwrite \
    "$url/k16/index.html"
  same "$www/k16" "$d/127.0.0.1_$port"
  measure k16.curl "$d" curl -q -sS -f --cacert "$pki/ca.pem" --remote-name-all --parallel --parallel-max 5 \
    --parallel-immediate -K "$work/k16.curl"
  same "$www/k16" "$d"
  measure k16.aria2 "$d" "${aria[@]}" -j 5 -d "$d" -i "$work/k16.list"
  same "$www/k16" "$d"
  rm -rf "$d"
done

# --- the table ---------------------------------------------------------------
# The median run by wall time, and the highest peak memory of all runs.
declare -A wall
printf '\n%-26s %-12s %9s %9s %9s %10s\n' "scenario (https)" tool "wall s" "MB/s" "CPU s" "peak MiB"
for set in big k16; do
  case $set in
    big) label="1 x 1 GiB"; mib=1024; tools="velmora-get curl" ;;
    k16) label="2000 x 16 KiB, 5 at once"; mib=31.25; tools="velmora-get curl aria2" ;;
  esac
  for tool in $tools; do bench_row 26 "$label" $set $tool $mib; done
done

echo
ratio() {  # ratio LABEL A B
  awk -v a="${wall[$2]}" -v b="${wall[$3]}" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'
}
verdict=0
r=$(ratio big big.velmora-get big.curl)
ok=met
awk -v r="$r" 'BEGIN { exit !(r <= 1.0) }' || { ok=MISSED; verdict=1; }
printf '%-48s %6s  (target at most 1.0)  %s\n' "1 GiB over https: velmora-get / curl" "$r" "$ok"
printf '%-48s %6s  (no target here: bench/connections has it)\n' "2000 x 16 KiB over https: velmora-get / aria2" \
  "$(ratio k16 k16.velmora-get k16.aria2)"
printf '%-48s %6s\n' "2000 x 16 KiB over https: curl / aria2" "$(ratio k16 k16.curl k16.aria2)"
exit $verdict
