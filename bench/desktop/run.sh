#!/usr/bin/env bash
# The desktop program's main window beside velmora-get, in one run, against one
# nginx on 127.0.0.1 (its own configuration, a free port, started and stopped
# here): one page of 200 links to files of 1 MiB, downloaded 5 at once.
#   desktop:     velmora_desktop_bench (the real window, offscreen) reads the
#                page from a file, presses "Download!" and waits until the
#                files are complete and the queues empty
#   velmora-get: fetches the page from nginx, scans it, downloads the links
# The two alternate, RUNS rounds (default 5). For each: wall time, CPU seconds
# (user + system) and peak memory (maximum resident set) from /usr/bin/time,
# the median run by wall time, and the ratio desktop / velmora-get. Every
# download is compared with what was served. Files live under /dev/shm (or
# TMPDIR when /dev/shm is missing) and are deleted at the end.
#
#   bash bench/desktop/run.sh [build-dir]
#
# Without an argument: build/ at the top of the checkout.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=${1:-$top/build}
desk=$build/bench/desktop/velmora_desktop_bench
vg=$build/src/get/velmora-get
runs=${RUNS:-5}
files=200

for tool in "$desk" "$vg" nginx curl /usr/bin/time python3; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "run.sh: $tool is missing" >&2
    exit 1
  fi
done
desk=$(cd "$(dirname "$desk")" && pwd)/$(basename "$desk")
vg=$(cd "$(dirname "$vg")" && pwd)/$(basename "$vg")

source "$here/../common.sh"
bench_work desktop

# --- the files and the page ----------------------------------------------------
mkdir -p "$www/m1" "$work/home.desktop" "$work/home.get"
echo "run.sh: making the files in $work" >&2
for i in $(seq 1 "$files"); do head -c $((1024 * 1024)) /dev/urandom > "$www/m1/f$i.bin"; done
{
  echo "<html><body>"
  for f in "$www/m1"/*.bin; do echo "<a href=\"$(basename "$f")\">$(basename "$f")</a>"; done
  echo "</body></html>"
} > "$www/m1/index.html"
chmod -R a+rX "$www"

port=$(bench_free_port)
url=http://127.0.0.1:$port
page=$url/m1/index.html
site=127.0.0.1_$port

# --- nginx -------------------------------------------------------------------
bench_nginx "$port" "$page"


d=$work/got
for run in $(seq 1 "$runs"); do
  echo "run.sh: round $run of $runs" >&2
  # Alternating, and each side first in every other round.
  if [ $((run % 2)) -eq 1 ]; then order="desktop velmora-get"; else order="velmora-get desktop"; fi
  for side in $order; do
    case $side in
      desktop)
        measure desktop "$d" env QT_QPA_PLATFORM=offscreen "$desk" --home "$work/home.desktop" --out "$d" \
          --threads 5 --page "$www/m1/index.html" --address "$page" --expect "$files"
        same "$www/m1" "$d/$site"
        # The bench's own figures: from the press of "Download!" to the end.
        awk '$1 == "scan_to_end_s" { s = $2 } $1 == "wait_s" { w = $2 } $1 == "tick_to_end_s" { t = $2 }
             END { print s, w, t }' "$work/desktop.log" >> "$work/desktop.inner"
        ;;
      velmora-get)
        measure velmora-get "$d" env VELMORA_HOME="$work/home.get" "$vg" --slots 5 --out "$d" \
          --ext .bin --policy overwrite "$page"
        same "$www/m1" "$d/$site"
        ;;
    esac
    rm -rf "$d"
  done
done

# --- the table ---------------------------------------------------------------
# The median run by wall time, and the highest peak memory of all runs.
median() {  # median FILE COLUMN: the row of the median by that column
  sort -n -k"$2" "$1" | awk -v n="$runs" 'NR == int((n + 1) / 2)'
}
peak() {
  sort -n -k3 "$work/$1.times" | tail -1 | awk '{ printf "%.1f", $3 / 1024 }'
}

read -r d_wall d_cpu _ < <(median "$work/desktop.times" 1)
read -r g_wall g_cpu _ < <(median "$work/velmora-get.times" 1)
read -r d_scan d_wait _ < <(median "$work/desktop.inner" 1)
read -r _ _ d_tick < <(median "$work/desktop.inner" 3)
d_peak=$(peak desktop)
g_peak=$(peak velmora-get)

echo
echo "200 links to files of 1 MiB on one page, 5 at once, median of $runs (MB = 2^20 bytes)"
printf '%-34s %9s %9s %9s %10s\n' "" "wall s" "MB/s" "CPU s" "peak MiB"
row() {  # row LABEL WALL CPU PEAK
  printf '%-34s %9.2f %9.1f %9s %10s\n' "$1" "$2" "$(awk -v w="$2" 'BEGIN { print (w > 0 ? 200 / w : 0) }')" "$3" "$4"
}
row "desktop, whole process" "$d_wall" "$d_cpu" "$d_peak"
row "desktop, Download! to end" "$d_scan" "-" "-"
row "desktop, tick to end" "$d_tick" "-" "-"
row "velmora-get, whole process" "$g_wall" "$g_cpu" "$g_peak"
echo
echo "desktop, whole process:    start-up, the window shown offscreen, the wait for the press"
echo "                           (half the 1 s tick period), then as below; and shutdown"
echo "desktop, Download! to end: the scan of the page read from a file, the wait for the"
echo "                           site-queue tick (median $d_wait s; a user waits 0 to 1 s),"
echo "                           then as below"
echo "desktop, tick to end:      from the tick's first hand-over: the hand-over, the"
echo "                           transfers, every notification shown in the window's rows"
echo "velmora-get, whole process: start-up, the page fetched from nginx and scanned, the"
echo "                           site queue handed over at once (no tick), the transfers"
echo

r=$(awk -v a="$d_scan" -v b="$g_wall" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
ok=met
awk -v r="$r" 'BEGIN { exit !(r <= 1.25) }' || ok=MISSED
printf '%-58s %6s  %s\n' "desktop (Download! to end) / velmora-get (whole process)" "$r" "$ok"
printf '%-58s %6s\n' "desktop (tick to end) / velmora-get (whole process)" \
  "$(awk -v a="$d_tick" -v b="$g_wall" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
printf '%-58s %6s\n' "desktop (whole process) / velmora-get (whole process)" \
  "$(awk -v a="$d_wall" -v b="$g_wall" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
printf '%-58s %6s\n' "desktop CPU / velmora-get CPU (whole processes)" \
  "$(awk -v a="$d_cpu" -v b="$g_cpu" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
echo "target: desktop at most 1.25 x velmora-get"
[ "$ok" = met ]
