#!/usr/bin/env bash
# Takes the README's screenshots of the real program under Xvfb, with a
# throw-away program folder holding a few downloaded site folders, and a
# local site that serves its clips slowly, so that the processing queue is
# caught mid-transfer:
#   docs/main-window.png  the main window
#   docs/about.png        the splash (the about window)
#   docs/media-viewer.png the Media Viewer playing a clip ffmpeg makes here
# Run from anywhere after a build (tools/build.sh); needs Xvfb.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
velmora=$top/build/src/app/velmora
xshot=$top/build/tools/screenshot/velmora-xshot
for tool in "$velmora" "$xshot" Xvfb xwininfo python3 ffmpeg; do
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

# The local site: a page of clip links, and clips of a few MB each that
# trickle out at different speeds.
cat > "$work/site.py" <<'PY'
import http.server, time
clips = ["harbour-at-dawn.mp4", "interview-part3.webm", "lecture-04.flv", "street_band.mp4",
         "city_timelapse_4k.mp4", "Rehearsal.avi", "Ferry.mp4", "garden-tour.mp4"]
class Site(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    def log_message(self, *args):
        pass
    def do_GET(self):
        path = self.path.lstrip("/")
        if path in ("", "index.html"):
            body = "<html><head><title>Clips</title></head><body><h1>Clips</h1><ul>" + "".join(
                '<li><a href="/%s">%s</a></li>' % (c.replace(" ", "%20"), c) for c in clips) + "</ul></body></html>"
            data = body.encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
            return
        index = sum(map(ord, path)) % 5
        size = (2 + index) * 1048576
        self.send_response(200)
        self.send_header("Content-Type", "video/mp4")
        self.send_header("Content-Length", str(size))
        self.end_headers()
        chunk = b"\0" * (4096 * (1 + index))
        try:
            for _ in range(size // len(chunk)):
                self.wfile.write(chunk)
                time.sleep(0.05)
        except (BrokenPipeError, ConnectionResetError):
            pass
class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
server = Server(("127.0.0.1", 0), Site)
print(server.server_address[1], flush=True)
server.serve_forever()
PY
python3 "$work/site.py" > "$work/port" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
site="http://127.0.0.1:$(cat "$work/port")"
links=""
for clip in harbour-at-dawn.mp4 interview-part3.webm lecture-04.flv street_band.mp4 city_timelapse_4k.mp4 \
  Rehearsal.avi Ferry.mp4 garden-tour.mp4; do
  links+="$site/$clip"$'\n'
done
printf '[APPLICATION OPTIONS]\nOutputDir=%s/out/\nMaxThreads=5\nActiveList=.mp4,.webm,.flv,.avi\n' "$work" > "$work/home/settings.ini"

export QT_QPA_PLATFORM=xcb VELMORA_HOME=$work/home XDG_RUNTIME_DIR=$work/run \
  VELMORA_START_PAGE=$site/ VELMORA_QUEUE_LINKS=$links XDG_DATA_HOME=$work/data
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

# The main window, once the splash has closed and the transfers are under way.
wait_for "Velmora \[Running\]"
sleep 6
"$xshot" "$top/docs/main-window.png"

# The Media Viewer: the program ends, and starts again with a clip named on
# its command line, which it lists checked, shows and plays.
first=${pids[-1]}
kill -TERM "$first"
for _ in $(seq 100); do kill -0 "$first" 2>/dev/null || break; sleep 0.1; done
ffmpeg -v error -f lavfi -i testsrc2=duration=30:size=640x360:rate=25 -f lavfi -i sine=frequency=440:duration=30 \
  -c:v libx264 -pix_fmt yuv420p -c:a aac -shortest "$work/Harbour at dawn.mp4"
unset VELMORA_QUEUE_LINKS
"$velmora" /r "$work/Harbour at dawn.mp4" >"$work/viewer.log" 2>&1 &
pids+=($!)
wait_for "Velmora \[Running\]"
sleep 5
"$xshot" "$top/docs/media-viewer.png"
echo "screenshots.sh: wrote docs/about.png, docs/main-window.png and docs/media-viewer.png" >&2
