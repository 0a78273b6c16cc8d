#!/usr/bin/env bash
# velmora-get side by side with curl, aria2 and wget, in one run, against one nginx
# on 127.0.0.1 (its own configuration, a free port, started and stopped here):
#   1. one file of 1 GiB (velmora-get --direct; curl; aria2 with one connection;
#      wget)
#   2. 200 files of 1 MiB, 5 at once (velmora-get scans a page of links;
#      curl --parallel and aria2 read the same addresses from a list; wget,
#      which fetches one at a time, reads the list too)
#   3. 2000 files of 16 KiB, 5 at once (as 2)
# For each: wall time, MB/s (MB = 2^20 bytes), CPU seconds (user + system)
# and peak memory (maximum resident set) from /usr/bin/time, the median run
# of RUNS (default 5), and the ratios against the targets. Every download is
# compared with what was served. Files live under /dev/shm (or TMPDIR when
# /dev/shm is missing) and are deleted at the end.
#
#   bash bench/get/run.sh [path/to/velmora-get]
#
# Without an argument: $VELMORA_GET, else build/src/get/velmora-get.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
vg=${1:-${VELMORA_GET:-$top/build/src/get/velmora-get}}
runs=${RUNS:-5}

source "$here/../common.sh"
bench_need "$vg" nginx curl aria2c wget /usr/bin/time python3
vg=$(cd "$(dirname "$vg")" && pwd)/$(basename "$vg")
bench_work get

# --- the files -------------------------------------------------------------
mkdir -p "$www/m1" "$work/home"
echo "run.sh: making the files in $work" >&2
bench_big_file
for i in $(seq 1 200); do head -c $((1024 * 1024)) /dev/urandom > "$www/m1/f$i.bin"; done
bench_small_files
chmod -R a+rX "$www"

port=$(bench_free_port)
url=http://127.0.0.1:$port

for set in m1 k16; do bench_link_page $set "$url"; done

# --- nginx -------------------------------------------------------------------
bench_nginx "$port" "$url/m1/f1.bin"


vg_env=(env VELMORA_HOME="$work/home")
aria=("${bench_aria[@]}")

for run in $(seq 1 "$runs"); do
  echo "run.sh: round $run of $runs" >&2
  # 1. one file of 1 GiB
  d=$work/got/big
  measure big.velmora-get "$d" "${vg_env[@]}" "$vg" --direct --out "$d" --policy overwrite "$url/big/one.bin"
  cmp -s "$www/big/one.bin" "$d/127.0.0.1_$port/one.bin" || { echo "run.sh: velmora-get's 1 GiB file differs" >&2; exit 1; }
  measure big.curl "$d" curl -q -sS -f -o one.bin "$url/big/one.bin"
  cmp -s "$www/big/one.bin" "$d/one.bin" || { echo "run.sh: curl's 1 GiB file differs" >&2; exit 1; }
  measure big.aria2 "$d" "${aria[@]}" -j 1 -d "$d" "$url/big/one.bin"
  cmp -s "$www/big/one.bin" "$d/one.bin" || { echo "run.sh: aria2's 1 GiB file differs" >&2; exit 1; }
  measure big.wget "$d" wget -q --no-config -O one.bin "$url/big/one.bin"
  cmp -s "$www/big/one.bin" "$d/one.bin" || { echo "run.sh: wget's 1 GiB file differs" >&2; exit 1; }
  rm -rf "$d"

  # 2. and 3. many files, five at once
  for set in m1 k16; do
    d=$work/got/$set
    measure $set.velmora-get "$d" "${vg_env[@]}" "$vg" --out "$d" --slots 5 --ext .bin --policy overwrite \
      "$url/$set/index.html"
    same "$www/$set" "$d/127.0.0.1_$port"
    measure $set.curl "$d" curl -q -sS -f --remote-name-all --parallel --parallel-max 5 --parallel-immediate \
      -K "$work/$set.curl"
    same "$www/$set" "$d"
    measure $set.aria2 "$d" "${aria[@]}" -j 5 -d "$d" -i "$work/$set.list"
    same "$www/$set" "$d"
    measure $set.wget "$d" wget -q --no-config -i "$work/$set.list"
    same "$www/$set" "$d"
    rm -rf "$d"
  done
done

# --- the table ---------------------------------------------------------------
# The median run by wall time, and the highest peak memory of all runs.
declare -A wall
printf '\n%-24s %-12s %9s %9s %9s %10s\n' scenario tool "wall s" "MB/s" "CPU s" "peak MiB"
for set in big m1 k16; do
  case $set in
    big) label="1 x 1 GiB"; mib=1024 ;;
    m1) label="200 x 1 MiB, 5 at once"; mib=200 ;;
    k16) label="2000 x 16 KiB, 5 at once"; mib=31.25 ;;
  esac
  for tool in velmora-get curl aria2 wget; do bench_row 24 "$label" $set $tool $mib; done
done

echo
verdict=0
ratio() {  # ratio LABEL A B LIMIT
  local r
  r=$(awk -v a="${wall[$2]}" -v b="${wall[$3]}" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  local ok=met
  awk -v r="$r" -v l="$4" 'BEGIN { exit !(r <= l) }' || { ok=MISSED; verdict=1; }
  printf '%-48s %6s  (target at most %s)  %s\n' "$1" "$r" "$4" "$ok"
}
ratio "1 GiB: velmora-get / curl" big.velmora-get big.curl 1.0
ratio "200 x 1 MiB: velmora-get / aria2" m1.velmora-get m1.aria2 1.0
ratio "2000 x 16 KiB: velmora-get / aria2" k16.velmora-get k16.aria2 1.5
ratio "200 x 1 MiB: velmora-get / wget" m1.velmora-get m1.wget 1.0
ratio "2000 x 16 KiB: velmora-get / wget" k16.velmora-get k16.wget 1.0
for set in big m1 k16; do
  p=$(peak "$set.velmora-get")
  ok=met
  awk -v p="$p" 'BEGIN { exit !(p < 64) }' || { ok=MISSED; verdict=1; }
  printf '%-48s %6s  (target under 64 MiB)  %s\n' "velmora-get peak memory, $set (MiB)" "$p" "$ok"
done
echo "(also for reference: curl / aria2 in the many-file scenarios)"
for set in m1 k16; do
  printf '%-48s %6s\n' "$set: curl / aria2" \
    "$(awk -v a="${wall[$set.curl]}" -v b="${wall[$set.aria2]}" 'BEGIN { printf "%.2f", a / b }')"
done
exit $verdict
