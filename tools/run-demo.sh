#!/usr/bin/env bash
# Builds the demonstration program and runs it. With a display it opens its
# window; without one it runs on a virtual display (tools/virtual-display.sh),
# waits for the window "Form1"
# and 5 s more, captures it into build/troupeview.png (beside the builds,
# which git ignores, so the checkout stays clean), stops the program and
# prints the path. Exits non-zero when the window
# never appears or the program dies.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
exe="$root/build/default/app/Troupeview"
if [ "${1:-}" != "--inside-xvfb" ]; then
  "$root/tools/install-deps.sh"
  (cd "$root" && cmake --preset default && cmake --build --preset default --target Troupeview -j4)
fi

if [ "${1:-}" != "--inside-xvfb" ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  exec "$exe" "$@"
fi

# Everything below runs inside the virtual display.
if [ "${1:-}" != "--inside-xvfb" ]; then
  mkdir -p "$root/build"
  exec "$root/tools/virtual-display.sh" "$0" --inside-xvfb "$root/build/troupeview.png"
fi
out="$2"
"$exe" &
pid=$!
# The program gets 2 s to end after SIGTERM, then it is killed, so it never
# outlives the virtual display.
stop() {
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 1 20); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
trap stop EXIT
# The window can take long to appear on a loaded machine (software
# rendering); the bound only guards against a hang.
id=""
deadline=$((SECONDS + 120))
while [ "$SECONDS" -lt "$deadline" ]; do
  kill -0 "$pid" 2>/dev/null || { echo "run-demo: Troupeview ended before its window appeared" >&2; exit 1; }
  id="$(xwininfo -name Form1 2>/dev/null | awk '/Window id:/ {print $4}')" || true
  [ -n "$id" ] && break
  sleep 0.1
done
[ -n "$id" ] || { echo "run-demo: no window \"Form1\" appeared within 120 s" >&2; exit 1; }
sleep 5
kill -0 "$pid" 2>/dev/null || { echo "run-demo: Troupeview died" >&2; exit 1; }
import -window "$id" "$out"
echo "$out"
