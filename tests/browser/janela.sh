#!/usr/bin/env bash
# Window mode under a virtual X display: the native window opens on the page (its script loads
# the platforms and the clients), with its title, size and minimum size; a picture of the screen
# is saved; closing the window while a job runs ends the program at once with exit code 0; without
# a display the program serves the page in browser mode.
# Usage: janela.sh <morvelta executable> <folder for the picture>
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# Debian's interpreter, which has python3-xlib (another python3 may come first on PATH).
py=/usr/bin/python3

if [ "${1:-}" != "--inner" ]; then
  bin=$(realpath "$1")
  out=$(realpath -m "${2:-/tmp}")
  mkdir -p "$out"
  exec xvfb-run -a -s "-screen 0 1280x800x24" "$0" --inner "$bin" "$out"
fi
bin=$2
out=$3

work=$(mktemp -d)
pid2=
trap 'kill "$pid" $pid2 2>/dev/null || true; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; echo "--- stderr:"; tail -n 30 "$work/err" || true; exit 1; }
free_port() { "$py" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
# Waits up to 20 s for PATTERN to show in FILE; answers like grep -q.
wait_for() {
  for _ in $(seq 100); do
    grep -q "$1" "$2" && return 0
    sleep 0.2
  done
  grep -q "$1" "$2"
}

port=$(free_port)
export ASAN_OPTIONS=detect_leaks=0
# The page's update check goes to a closed loopback port, never to the product site.
export MORVELTA_UPDATE_URL=http://127.0.0.1:9/version.json
# A slow demo store keeps the job below running until the window closes.
MORVELTA_DEMO_LATENCY=0.5 "$bin" --janela --demo --port "$port" --data-dir "$work/data" \
  >"$work/out" 2>"$work/err" &
pid=$!

read -r w h minw minh icon < <("$py" "$here/janela_x11.py" wait Morvelta "$pid") || fail "no window"
[ "$w $h" = "1280 800" ] || fail "window size $w x $h"
[ "$minw $minh" = "900 600" ] || fail "minimum size $minw x $minh"
if [ -f "$(dirname "$bin")/static/morvelta.ico" ]; then
  [ "$icon" = 1 ] || fail "the window has no icon although static/morvelta.ico exists"
fi

# The page's own script asks for the catalogue and the clients once it runs in the web view.
wait_for '"GET /api/clients' "$work/err" || true
grep -q '"GET /api/platforms' "$work/err" || fail "the page did not load in the window"
grep -q '"GET /static/chart.umd.js' "$work/err" || fail "the chart library was not loaded"
sleep 1.5 # let the page paint before the picture
import -window root "$out/janela-1280x800.png"

job=$("$py" - "$port" <<'PY'
import json, sys, urllib.request
urllib.request.install_opener(urllib.request.build_opener(urllib.request.ProxyHandler({})))
body = json.dumps({"client": "Loja Demo", "df": "2020-01-01", "dt": "2030-12-31", "stock": True})
req = urllib.request.Request(f"http://127.0.0.1:{sys.argv[1]}/api/extract", body.encode(),
                             {"Content-Type": "application/json"})
print(json.load(urllib.request.urlopen(req, timeout=20))["job_id"])
PY
) || fail "job did not start"
status=$("$py" -c 'import json,sys,urllib.request as u; o=u.build_opener(u.ProxyHandler({})); print(json.load(o.open(sys.argv[1], timeout=20))["status"])' \
  "http://127.0.0.1:$port/api/job/$job")
[ "$status" = running ] || fail "job is $status, expected running"

start=$(date +%s)
"$py" "$here/janela_x11.py" close Morvelta "$pid"
# Closing ends the program at once; one still running after 10 s is a failure, not a hang of
# the test (its threads are shown, when gdb is at hand, to tell where it stood). On a loaded
# machine the close message was seen not to reach the program at all (its X event filter never
# saw it): after 5 s the request is sent once more, as a user would click again, and said so.
for n in $(seq 50); do
  kill -0 "$pid" 2>/dev/null || break
  if [ "$n" -eq 25 ]; then
    echo "aviso: the program was still running 5 s after the close; asking again"
    "$py" "$here/janela_x11.py" close Morvelta "$pid" || true
  fi
  sleep 0.2
done
if kill -0 "$pid" 2>/dev/null; then
  echo "windows titled Morvelta (id, owner pid, map state; the program is $pid):"
  "$py" "$here/janela_x11.py" list Morvelta || true
  command -v gdb >/dev/null && gdb -p "$pid" -batch -ex "thread apply all bt 8" 2>&1 | tail -n 80
  fail "the program was still running 10 s after its window was closed"
fi
set +e
wait "$pid"
code=$?
set -e
[ "$code" -eq 0 ] || fail "exit code $code after closing the window"
[ $(( $(date +%s) - start )) -le 5 ] || fail "the program took too long to end"
# Without a display the same command serves the page in browser mode instead.
port2=$(free_port)
env -u DISPLAY -u WAYLAND_DISPLAY "$bin" --janela --demo --no-browser --port "$port2" \
  --data-dir "$work/data2" >"$work/out2" 2>"$work/err2" &
pid2=$!
wait_for "Acesse: http://127.0.0.1:$port2" "$work/out2" || fail "no browser mode without a display"
grep -q '\[aviso\] Janela nativa indisponivel' "$work/out2" || fail "no warning about the missing window"
"$py" -c 'import sys,urllib.request as u; o=u.build_opener(u.ProxyHandler({})); print(o.open(sys.argv[1], timeout=20).read().decode())' \
  "http://127.0.0.1:$port2/" >"$work/page2" || fail "the page is not served without a display"
grep -q '<title>Morvelta</title>' "$work/page2" || fail "the page served without a display is not ours"
kill "$pid2"
wait "$pid2" 2>/dev/null || true
pid2=

echo "ok: window opened on the page (picture: $out/janela-1280x800.png) and closed with exit code 0"
