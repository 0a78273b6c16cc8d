#!/usr/bin/env bash
# Takes the README's screenshots of the real program under Xvfb, with a
# throw-away program folder holding a few downloaded site folders:
#   docs/main-window.png  the main window
#   docs/about.png        the splash (the about window)
# Run from anywhere after a build (tools/build.sh); needs Xvfb.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
velmora=$top/build/src/app/velmora
xshot=$top/build/tools/screenshot/velmora-xshot
for tool in "$velmora" "$xshot" Xvfb xwininfo; do
  command -v "$tool" >/dev/null 2>&1 || { echo "screenshots.sh: $tool is missing" >&2; exit 1; }
done

work=$(mktemp -d /tmp/velmora-shots.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# A free display number.
n=77
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
export DISPLAY=:$n
Xvfb "$DISPLAY" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done

# A program folder with some downloads, today's date.
mkdir -p "$work/home" "$work/out" "$work/run"
chmod 700 "$work/run"
for site in www.example.org media.example.net clips.example.com; do
  mkdir -p "$work/out/$site"
  for f in "Evening News.flv" "interview-part1.mp4" "interview-part2.mp4" "Concert.avi"; do
    head -c 1024 /dev/zero > "$work/out/$site/$f"
  done
done
printf '[APPLICATION OPTIONS]\nOutputDir=%s/out/\nMaxThreads=5\n' "$work" > "$work/home/settings.ini"

export QT_QPA_PLATFORM=xcb VELMORA_HOME=$work/home XDG_RUNTIME_DIR=$work/run
mkdir -p "$top/docs"

# Waits (bounded) until a window with this title is shown.
wait_for() {
  for _ in $(seq 150); do
    xwininfo -root -tree 2>/dev/null | grep -q "\"$1\"" && return 0
    sleep 0.1
  done
  echo "screenshots.sh: no window \"$1\" appeared" >&2
  return 1
}

# The splash, taken while it is shown.
"$velmora" /r >"$work/velmora.log" 2>&1 &
pids+=($!)
wait_for "Velmora About"
sleep 1
"$xshot" "$top/docs/about.png"

# The main window, once the splash has closed.
wait_for "Velmora \[Running\]"
sleep 2
"$xshot" "$top/docs/main-window.png"
echo "screenshots.sh: wrote docs/about.png and docs/main-window.png" >&2
