#!/usr/bin/env bash
# The real desktop program beside velmora-get, in one run, against one nginx on
# 127.0.0.1 (its own configuration, a free port, started and stopped here): one
# page of 200 links to files of 1 MiB and, last, one link to a file of 1 GiB,
# downloaded 5 at once.
#   desktop:     build/src/app/velmora on a private Xvfb, with its browser
#                (Chromium) and its own settings and runtime folder; started
#                with VELMORA_BENCH_PAGE, it opens the page in its browser,
#                presses "Download!" once the page has completed and ends when
#                the session is idle again, printing the time from the press
#                to the last file
#   velmora-get: fetches the page from nginx, scans it, downloads the links
# The two alternate, RUNS rounds (default 5), each side first in every other
# round. For each: wall time, CPU seconds (user + system) and peak memory
# (maximum resident set) from /usr/bin/time, the median run by wall time, and
# the ratio desktop (Download! to the last file) / velmora-get (whole run).
# Every download is compared with what was served. Files live under /dev/shm
# (or TMPDIR when /dev/shm is missing) and are deleted at the end.
#
#   bash bench/desktop/run.sh [build-dir]
#
# Without an argument: build/ at the top of the checkout.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
build=${1:-$top/build}
desk=$build/src/app/velmora
vg=$build/src/get/velmora-get
runs=${RUNS:-5}
files=200

source "$here/../common.sh"
bench_need "$desk" "$vg" nginx curl /usr/bin/time python3 Xvfb xdpyinfo
desk=$(cd "$(dirname "$desk")" && pwd)/$(basename "$desk")
vg=$(cd "$(dirname "$vg")" && pwd)/$(basename "$vg")

bench_work desktop
xvfb_pid=""
stop_xvfb() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  bench_cleanup
}
trap stop_xvfb EXIT INT TERM

# --- the files and the page ----------------------------------------------------
mkdir -p "$www/m1" "$work/home.desktop" "$work/home.get" "$work/run"
chmod 700 "$work/run"
echo "run.sh: making the files in $work" >&2
for i in $(seq 1 "$files"); do head -c $((1024 * 1024)) /dev/urandom > "$www/m1/f$i.bin"; done
head -c $((1024 * 1024 * 1024)) /dev/urandom > "$www/m1/big.bin"
{
  echo "<html><head><title>clips</title></head><body>"
  for i in $(seq 1 "$files"); do echo "<a href=\"f$i.bin\">f$i.bin</a>"; done
  echo "<a href=\"big.bin\">big.bin</a>"
  echo "</body></html>"
} > "$www/m1/index.html"
chmod -R a+rX "$www"

port=$(bench_free_port)
url=http://127.0.0.1:$port
page=$url/m1/index.html
site=127.0.0.1_$port

# --- nginx and Xvfb ------------------------------------------------------------
bench_nginx "$port" "$page"

n=90
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
display=:$n
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >"$work/logs/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do DISPLAY=$display xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
DISPLAY=$display xdpyinfo >/dev/null 2>&1 || { echo "run.sh: Xvfb did not start on $display" >&2; exit 1; }

d=$work/got
for run in $(seq 1 "$runs"); do
  echo "run.sh: round $run of $runs" >&2
  if [ $((run % 2)) -eq 1 ]; then order="desktop velmora-get"; else order="velmora-get desktop"; fi
  for side in $order; do
    case $side in
      desktop)
        # A fresh program folder each round: no browser cache, no queue left over.
        rm -rf "$work/home.desktop"
        mkdir -p "$work/home.desktop"
        printf '[APPLICATION OPTIONS]\nOutputDir=%s/\nMaxThreads=5\nOverwriteExistingFile=1\nActiveList=.bin\nLeechPrompt=0\n' \
          "$d" > "$work/home.desktop/settings.ini"
        measure desktop "$d" env DISPLAY="$display" QT_QPA_PLATFORM=xcb VELMORA_HOME="$work/home.desktop" \
          XDG_RUNTIME_DIR="$work/run" VELMORA_SPLASH_MS=0 VELMORA_BENCH_PAGE="$page" "$desk" /r
        grep -q "^bench: finished $((files + 1)) failed 0$" "$work/desktop.log" || {
          echo "run.sh: the desktop program did not finish every file:" >&2
          tail -20 "$work/desktop.log" >&2
          exit 1
        }
        same "$www/m1" "$d/$site"
        awk '$1 == "bench:" && $2 == "download_to_end_s" { print $3 }' "$work/desktop.log" >> "$work/desktop.inner"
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
read -r d_wall d_cpu < <(pick desktop)
read -r g_wall g_cpu < <(pick velmora-get)
d_press=$(sort -n "$work/desktop.inner" | awk -v n="$runs" 'NR == int((n + 1) / 2)')
mib=$((files + 1024))

echo
echo "$files links to files of 1 MiB and one to a file of 1 GiB on one page, 5 at once,"
echo "median of $runs (MB = 2^20 bytes)"
printf '%-34s %9s %9s %9s %10s\n' "" "wall s" "MB/s" "CPU s" "peak MiB"
row() {  # row LABEL WALL CPU PEAK
  printf '%-34s %9.2f %9.1f %9s %10s\n' "$1" "$2" "$(awk -v m="$mib" -v w="$2" 'BEGIN { print (w > 0 ? m / w : 0) }')" \
    "$3" "$4"
}
row "desktop, Download! to last file" "$d_press" "-" "-"
row "desktop, whole process" "$d_wall" "$d_cpu" "$(peak desktop)"
row "velmora-get, whole process" "$g_wall" "$g_cpu" "$(peak velmora-get)"
echo
echo "desktop, Download! to last file: from the press of the button in the window (the"
echo "                           page completed in the browser) until the session is idle"
echo "desktop, whole process:    start-up with Chromium, the page loaded, the above, shutdown"
echo "velmora-get, whole process: start-up, the page fetched and scanned, the transfers"
echo

r=$(awk -v a="$d_press" -v b="$g_wall" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
ok=met
awk -v r="$r" 'BEGIN { exit !(r <= 1.25) }' || ok=MISSED
printf '%-62s %6s  %s\n' "desktop (Download! to last file) / velmora-get (whole process)" "$r" "$ok"
printf '%-62s %6s\n' "desktop CPU / velmora-get CPU (whole processes)" \
  "$(awk -v a="$d_cpu" -v b="$g_cpu" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
echo "target: desktop at most 1.25 x velmora-get"
[ "$ok" = met ]
