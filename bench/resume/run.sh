#!/usr/bin/env bash
# Resuming after a kill, side by side with curl -C - and wget -c, in one run,
# against one nginx on 127.0.0.1: velmora-get downloads a 1 GiB file and is
# killed with SIGKILL once half of it is on disk; its ".$$$" file is cut to
# exactly 512 MiB (as if killed there) and kept. Each round gives every tool
# that same half (velmora-get its ".$$$" file with what it kept about it, curl
# and wget the bytes under the final name) and times the second half only:
#   velmora-get -c --direct, curl -C -, wget -c
# Wall time, MB/s of the bytes fetched, CPU seconds and peak memory of the
# median run of RUNS (default 5); every result is compared with the served
# file. Files live under /dev/shm (or TMPDIR) and are deleted at the end.
#
#   bash bench/resume/run.sh [path/to/velmora-get]
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
vg=${1:-${VELMORA_GET:-$top/build/src/get/velmora-get}}
runs=${RUNS:-5}

source "$here/../common.sh"
bench_need "$vg" nginx curl wget /usr/bin/time python3 truncate
vg=$(cd "$(dirname "$vg")" && pwd)/$(basename "$vg")
bench_work resume

echo "run.sh: making the file in $work" >&2
mkdir -p "$work/home"
bench_big_file
port=$(bench_free_port)
url=http://127.0.0.1:$port
site=127.0.0.1_$port
bench_nginx "$port" "$url/big/one.bin"

# --- the interruption ------------------------------------------------------
half=$((512 * 1024 * 1024))
k=$work/killed
mkdir -p "$k"
env VELMORA_HOME="$work/home" "$vg" --direct --out "$k" --retries 0 "$url/big/one.bin" > /dev/null 2>&1 &
pid=$!
part="$k/$site/one.bin.\$\$\$"
size=0
for _ in $(seq 1 20000); do
  size=$(stat -c %s "$part" 2>/dev/null || echo 0)
  [ "$size" -ge "$half" ] && break
  sleep 0.002
done
kill -9 "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
size=$(stat -c %s "$part")
if [ "$size" -lt "$half" ] || [ "$size" -ge $((1024 * 1024 * 1024)) ]; then
  echo "run.sh: the kill came at $size bytes, not within the file's second half" >&2
  exit 1
fi
truncate -s "$half" "$part"
cp --preserve=xattr "$part" "$work/half.part"
rm -rf "$k"

for run in $(seq 1 "$runs"); do
  echo "run.sh: round $run of $runs" >&2
  d=$work/got/velmora-get
  rm -rf "$d" && mkdir -p "$d/$site"
  cp --preserve=xattr "$work/half.part" "$d/$site/one.bin.\$\$\$"
  measure_prepared resume.velmora-get "$d" env VELMORA_HOME="$work/home" "$vg" -c --direct --out "$d" \
    "$url/big/one.bin"
  cmp -s "$www/big/one.bin" "$d/$site/one.bin" || { echo "run.sh: velmora-get's file differs" >&2; exit 1; }
  rm -rf "$d"

  d=$work/got/curl
  rm -rf "$d" && mkdir -p "$d" && cp "$work/half.part" "$d/one.bin"
  measure_prepared resume.curl "$d" curl -q -sS -f -C - -o one.bin "$url/big/one.bin"
  cmp -s "$www/big/one.bin" "$d/one.bin" || { echo "run.sh: curl's file differs" >&2; exit 1; }
  rm -rf "$d"

  d=$work/got/wget
  rm -rf "$d" && mkdir -p "$d" && cp "$work/half.part" "$d/one.bin"
  measure_prepared resume.wget "$d" wget -q -c --no-config "$url/big/one.bin"
  cmp -s "$www/big/one.bin" "$d/one.bin" || { echo "run.sh: wget's file differs" >&2; exit 1; }
  rm -rf "$d"
done

# --- the table ---------------------------------------------------------------
declare -A wall
printf '\n%-30s %-12s %9s %9s %9s %10s\n' scenario tool "wall s" "MB/s" "CPU s" "peak MiB"
for tool in velmora-get curl wget; do bench_row 30 "second 512 MiB of 1 GiB" resume $tool 512; done
echo
r=$(awk -v a="${wall[resume.velmora-get]}" -v b="${wall[resume.curl]}" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
ok=met
awk -v r="$r" 'BEGIN { exit !(r <= 1.05) }' || ok=MISSED
printf '%-48s %6s  (target at most 1.05)  %s\n' "resume: velmora-get / curl" "$r" "$ok"
[ "$ok" = met ]
