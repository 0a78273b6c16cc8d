#!/usr/bin/env bash
# HLS and DASH streams: velmora-get side by side with yt-dlp (its own HLS and
# DASH downloaders) and ffmpeg (-c copy), in one run, against one nginx on
# 127.0.0.1 (its own configuration, a free port, started and stopped here).
# The stream is made here with ffmpeg before anything is timed: SEGMENTS
# (default 300) segments of 2 s, 1280x720 at 30 frames a second and about
# 2.4 Mbit/s with AAC sound, so some 180 MiB in all and about 600 KB a
# segment. It is encoded once, as HLS; the DASH stream is the same encoding
# remuxed (-c copy) into fragmented MP4, video and sound as Representations
# of two AdaptationSets (ffmpeg's dash muxer's default), with a
# SegmentTimeline, so SEGMENTS video segments of exactly 2 s and about as
# many sound segments of some 32 KB.
#   A. plain: nginx serves the whole stream as fast as it can.
#   B. per-connection limit: a second location serves the same files with
#      limit_rate LIMIT (default 256k) and limit_rate_after 0. nginx lets a
#      request's first second of bytes through at once and counts in whole
#      seconds, so the limit has to be well below a segment's size to hold
#      anything back; at 256k a segment takes 2 s on its connection. yt-dlp
#      fetches one segment after another and ffmpeg two (its HLS reader
#      opens a second connection for the next segment), so the whole stream
#      would cost them 10 and 5 minutes a run; case B takes the first SHORT
#      (default 32) segments instead, as a playlist of its own cut from the
#      full one. For DASH, yt-dlp fetches the video segments one after
#      another and then the sound's, and ffmpeg reads each Representation on
#      one connection of its own, so both wait on every video segment in
#      turn; case B there takes the first DASH_SHORT (default 16) segments of
#      each Representation, a manifest of its own whose SegmentTimelines are
#      cut after that many S entries (repeats counted) and whose
#      mediaPresentationDuration is the cut length. Both lengths keep the
#      whole benchmark under 12 minutes with RUNS=3 and are multiples of four
#      connections.
# velmora-get runs with -q and its default StreamConnections (4), yt-dlp with
# -q, ffmpeg with -v error. For each: wall time, MB/s (MB = 2^20 bytes of
# segments served, DASH's initialisation segments included), CPU seconds and
# peak memory from /usr/bin/time (the helpers each program starts, such as
# ffmpeg for the join, counted in), the median run of RUNS (default 3);
# velmora-get's memory target is its own peak, without its ffmpeg, read from
# /proc while it runs. Every result must hold a video and a sound stream
# lasting as long as the playlist or manifest within 2 s: a FAIL line says
# when one does not, and the run then ends with status 1. Files live under
# /dev/shm (or TMPDIR) and are deleted at the end.
#
#   bash bench/stream/run.sh [path/to/velmora-get]
#
# Without an argument: $VELMORA_GET, else build/src/get/velmora-get.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
vg=${1:-${VELMORA_GET:-$top/build/src/get/velmora-get}}
runs=${RUNS:-3}
segments=${SEGMENTS:-300}
short=${SHORT:-32}
dash_short=${DASH_SHORT:-16}
limit=${LIMIT:-256k}

source "$here/../common.sh"
bench_need "$vg" nginx curl yt-dlp ffmpeg ffprobe /usr/bin/time python3
vg=$(cd "$(dirname "$vg")" && pwd)/$(basename "$vg")
bench_work stream
[ "$short" -le "$segments" ] || short=$segments
[ "$dash_short" -le "$segments" ] || dash_short=$segments

# --- the stream --------------------------------------------------------------
mkdir -p "$work/home" "$www/full"
echo "run.sh: making the stream ($segments segments of 2 s) in $work" >&2
(
  cd "$www/full"
  ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=1280x720:rate=30 \
    -f lavfi -i sine=frequency=440:sample_rate=48000 -t $((segments * 2)) \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -b:v 2300k -maxrate 2300k -bufsize 4600k \
    -g 60 -keyint_min 60 -sc_threshold 0 -c:a aac -b:a 128k \
    -f hls -hls_time 2 -hls_list_size 0 -hls_playlist_type vod -hls_segment_filename 'seg%03d.ts' index.m3u8
) > "$work/logs/make.log" 2>&1 || { echo "run.sh: ffmpeg could not make the stream:" >&2; tail -20 "$work/logs/make.log" >&2; exit 1; }
# The short playlist: the full one's head, its first SHORT segments, the end.
awk -v n="$short" '/^#EXTINF/ { if (++k > n) exit } /^#EXT-X-ENDLIST/ { exit } { print }
  END { print "#EXT-X-ENDLIST" }' "$www/full/index.m3u8" > "$www/full/short.m3u8"

# seconds PLAYLIST: the stream's length as the playlist gives it.
seconds() { awk -F'[:,]' '/^#EXTINF/ { s += $2 } END { printf "%.3f", s }' "$1"; }
# mib PLAYLIST: the MiB of the segments it names.
mib() {
  local total=0 f
  while read -r f; do total=$((total + $(stat -c %s "$www/full/$f"))); done < <(grep -v '^#' "$1")
  awk -v b="$total" 'BEGIN { printf "%.2f", b / 1048576 }'
}

# DASH from the same encoding: a remux, not a second encoding. The MPEG-TS
# tags are not MP4's, so the MP4 ones are named.
mkdir -p "$www/dash"
(
  cd "$www/dash"
  ffmpeg -nostdin -v error -i ../full/index.m3u8 -map 0:v -map 0:a -c copy -tag:v avc1 -tag:a mp4a \
    -f dash -seg_duration 2 -use_template 1 -use_timeline 1 manifest.mpd
) > "$work/logs/dash.log" 2>&1 || { echo "run.sh: ffmpeg could not make the DASH stream:" >&2; tail -20 "$work/logs/dash.log" >&2; exit 1; }
# dash_seconds MPD: the longest Representation's timeline, in seconds.
dash_seconds() {
  awk '/<SegmentTemplate/ { match($0, /timescale="[0-9]+"/); ts = substr($0, RSTART + 11, RLENGTH - 12) }
    /<SegmentTimeline>/ { sum = 0 }
    /<S / { r = 0; if (match($0, / r="[0-9]+"/)) r = substr($0, RSTART + 4, RLENGTH - 5)
            match($0, / d="[0-9]+"/); sum += (r + 1) * substr($0, RSTART + 4, RLENGTH - 5) }
    /<\/SegmentTimeline>/ { if (sum / ts > best) best = sum / ts }
    END { printf "%.3f", best }' "$1"
}
# The short manifest: each SegmentTimeline keeps its first DASH_SHORT
# segments (an S entry's repeats counted, the last one kept shortened), and
# the presentation lasts as long as the longest of them.
awk -v n="$dash_short" '
  /<SegmentTimeline>/ { kept = 0; print; next }
  /<S / { if (kept >= n) next
          r = 0; if (match($0, / r="[0-9]+"/)) r = substr($0, RSTART + 4, RLENGTH - 5)
          k = r + 1; if (k > n - kept) k = n - kept; kept += k
          sub(/ r="[0-9]+"/, ""); if (k > 1) sub(/ \/>/, " r=\"" (k - 1) "\" />"); print; next }
  { print }' "$www/dash/manifest.mpd" > "$work/short.mpd"
dash_short_s=$(dash_seconds "$work/short.mpd")
sed -E "s/mediaPresentationDuration=\"[^\"]*\"/mediaPresentationDuration=\"PT${dash_short_s}S\"/" \
  "$work/short.mpd" > "$www/dash/short.mpd"
# dash_mib N: the MiB of the initialisation segments and of the first N media
# segments of each Representation.
dash_mib() {
  stat -c '%n %s' "$www/dash"/*.m4s | awk -v n="$1" '
    { f = $1; sub(/.*\//, "", f); num = f; sub(/^chunk-stream[0-9]+-/, "", num); sub(/\.m4s$/, "", num) }
    f ~ /^init-/ || num + 0 <= n { b += $2 }
    END { printf "%.2f", b / 1048576 }'
}

full_s=$(seconds "$www/full/index.m3u8")
short_s=$(seconds "$www/full/short.m3u8")
full_mib=$(mib "$www/full/index.m3u8")
short_mib=$(mib "$www/full/short.m3u8")
dash_full_s=$(dash_seconds "$www/dash/manifest.mpd")
dash_full_mib=$(dash_mib "$segments")
dash_short_mib=$(dash_mib "$dash_short")
echo "run.sh: full stream $full_s s, $full_mib MiB; short $short_s s, $short_mib MiB" >&2
echo "run.sh: DASH full $dash_full_s s, $dash_full_mib MiB; short $dash_short_s s, $dash_short_mib MiB" >&2

# --- nginx -------------------------------------------------------------------
port=$(bench_free_port)
url=http://127.0.0.1:$port
bench_nginx_conf "server { listen 127.0.0.1:$port; root $www;
    types { application/vnd.apple.mpegurl m3u8; video/mp2t ts; application/dash+xml mpd; video/iso.segment m4s; }
    location /slow/ { alias $www/full/; limit_rate $limit; limit_rate_after 0; }
    location /slowdash/ { alias $www/dash/; limit_rate $limit; limit_rate_after 0; } }"
bench_nginx_run "$url/full/index.m3u8"
curl -qsf -o /dev/null "$url/slowdash/short.mpd" || { echo "run.sh: nginx does not serve the DASH stream" >&2; exit 1; }

# --- the runs ----------------------------------------------------------------
failed=0
# check LABEL DEST FILE SECONDS: DEST holds FILE alone, with a video and a
# sound stream, lasting SECONDS within 2 s.
check() {
  local label=$1 dest=$2 file=$2/$3 want=$4 kinds dur extra
  if [ ! -s "$file" ]; then
    echo "FAIL: $label wrote no $3 (in the folder: $(cd "$dest" && find . -type f | head -5 | tr '\n' ' '))"
    failed=1
    return
  fi
  kinds=$(ffprobe -v error -show_entries stream=codec_type -of csv=p=0 "$file" | sort -u | tr '\n' ' ')
  dur=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$file")
  if [ "$kinds" != "audio video " ]; then
    echo "FAIL: $label: $3 has the streams '$kinds', not one audio and one video"
    failed=1
  fi
  if ! awk -v d="${dur:-0}" -v w="$want" 'BEGIN { x = d - w; exit !(x <= 2 && x >= -2) }'; then
    echo "FAIL: $label: $3 lasts ${dur:-?} s, the playlist $want s"
    failed=1
  fi
  extra=$(cd "$dest" && find . -type f ! -path "./$3" | head -5 | tr '\n' ' ')
  if [ -n "$extra" ]; then
    echo "FAIL: $label left other files behind: $extra"
    failed=1
  fi
}
# tool SET TOOL FILE SECONDS CMD...: one timed run in a fresh folder, checked.
# A tool that fails is reported and the others still run (measure stops its
# own subshell only).
tool() {
  local set=$1 name=$2 file=$3 want=$4
  shift 4
  local d=$work/got/$set.$name
  if (measure "$set.$name" "$d" "$@"); then
    check "$name ($set)" "$d" "$file" "$want"
  else
    echo "FAIL: $name ($set) ended with an error (log above)"
    failed=1
  fi
  rm -rf "$d"
}

# /usr/bin/time's peak is the highest of velmora-get and the ffmpeg it starts
# for the join (ffmpeg alone takes some 58 MiB), so velmora-get's own peak
# (VmHWM) is read from /proc while it runs: the wrapper writes its process id
# and execs it, and watch samples until the process is gone.
watch() {
  local pid="" i k v rest hwm=0
  for i in $(seq 400); do [ -s "$work/vg.pid" ] && break; sleep 0.05; done
  pid=$(cat "$work/vg.pid" 2>/dev/null) || return 0
  for i in $(seq 60000); do  # bounded: 50 minutes at 0.05 s
    v=""
    while read -r k rest; do [ "$k" = VmHWM: ] && { v=${rest%% *}; break; }; done 2>/dev/null < "/proc/$pid/status" || break
    [ -n "$v" ] || break  # a finished process has no memory lines
    hwm=$v
    sleep 0.05
  done
  echo "$hwm" >> "$work/$1.own"
}
own_peak() { sort -n "$work/$1.own" | tail -1 | awk '{ printf "%.1f", $1 / 1024 }'; }
vg_env=(bash -c 'echo $$ > "$0"; exec "$@"' "$work/vg.pid" env VELMORA_HOME="$work/home")
# yt-dlp with its own HLS downloader (its default), no settings or cache of
# the user's, and the file written in place (for DASH, the video and the
# sound are fetched apart and joined into it by ffmpeg).
ytdlp=(yt-dlp --ignore-config --no-cache-dir --hls-prefer-native -q --no-progress --no-part -o out.mp4)
for run in $(seq 1 "$runs"); do
  echo "run.sh: round $run of $runs" >&2
  for set in plain slow dplain dslow; do
    case $set in
      plain) u=$url/full/index.m3u8; s=$full_s ;;
      slow) u=$url/slow/short.m3u8; s=$short_s ;;
      dplain) u=$url/dash/manifest.mpd; s=$dash_full_s ;;
      dslow) u=$url/slowdash/short.mpd; s=$dash_short_s ;;
    esac
    rm -f "$work/vg.pid"
    watch $set.velmora-get &
    watcher=$!
    tool $set velmora-get "127.0.0.1_$port/$(basename "$(dirname "$u")").mp4" "$s" \
      "${vg_env[@]}" "$vg" -q --direct "$u"
    wait "$watcher"
    tool $set yt-dlp out.mp4 "$s" "${ytdlp[@]}" "$u"
    tool $set ffmpeg out.mp4 "$s" ffmpeg -nostdin -v error -i "$u" -c copy out.mp4
  done
done

# --- the table ---------------------------------------------------------------
declare -A wall
printf '\n%-34s %-12s %9s %9s %9s %10s\n' scenario tool "wall s" "MB/s" "CPU s" "peak MiB"
row() {
  if [ -s "$work/$3.$4.times" ]; then
    bench_row 34 "$1" "$3" "$4" "$2"
  else
    printf '%-34s %-12s %9s\n' "$1" "$4" "FAIL"
  fi
}
for t in velmora-get yt-dlp ffmpeg; do row "$segments x 2 s HLS, plain" "$full_mib" plain $t; done
for t in velmora-get yt-dlp ffmpeg; do row "$short x 2 s HLS at $limit/connection" "$short_mib" slow $t; done
for t in velmora-get yt-dlp ffmpeg; do row "$segments x 2 s DASH, plain" "$dash_full_mib" dplain $t; done
for t in velmora-get yt-dlp ffmpeg; do row "$dash_short x 2 s DASH at $limit/connection" "$dash_short_mib" dslow $t; done

echo
verdict=$failed
# at_least LABEL A B TARGET: A's throughput over B's, wall[B] / wall[A], must
# be at least TARGET.
at_least() {
  local r ok=met
  r=$(awk -v a="${wall[$2]:-0}" -v b="${wall[$3]:-0}" 'BEGIN { printf "%.2f", (a > 0 ? b / a : 0) }')
  awk -v r="$r" -v l="$4" 'BEGIN { exit !(r >= l) }' || { ok=MISSED; verdict=1; }
  printf '%-58s %6s  (target at least %s)  %s\n' "$1" "$r" "$4" "$ok"
}
# velmora-get fetches the segments and then has ffmpeg join them, and that
# join alone takes about as long as ffmpeg's whole copy from this server; and
# ffmpeg fetches two segments at once, so four connections make at most
# about twice its throughput under the limit.
# For DASH, ffmpeg reads the video, nearly all of the bytes, on one
# connection, so under the limit four make at most about four times its
# throughput.
for kind in HLS DASH; do
  if [ $kind = HLS ]; then a=plain b=slow; else a=dplain b=dslow; fi
  at_least "$kind plain: velmora-get / yt-dlp, throughput" $a.velmora-get $a.yt-dlp 5
  at_least "$kind plain: velmora-get / ffmpeg, throughput" $a.velmora-get $a.ffmpeg 1.0
  at_least "$kind $limit/connection: velmora-get / yt-dlp, throughput" $b.velmora-get $b.yt-dlp 3.5
  at_least "$kind $limit/connection: velmora-get / ffmpeg, throughput" $b.velmora-get $b.ffmpeg 3.5
  p=0
  [ -s "$work/$b.velmora-get.own" ] && p=$(own_peak $b.velmora-get)
  ok=met
  awk -v p="$p" 'BEGIN { exit !(p > 0 && p <= 32) }' || { ok=MISSED; verdict=1; }
  printf '%-58s %6s  (target at most 32)  %s\n' "$kind $limit/connection: velmora-get's own peak MiB" "$p" "$ok"
  [ -s "$work/$a.velmora-get.own" ] &&
    printf '%-58s %6s\n' "$kind plain: velmora-get's own peak MiB" "$(own_peak $a.velmora-get)"
done
[ "$failed" -eq 0 ] || echo "FAIL: at least one result was wrong (the FAIL lines above)"
exit $verdict
