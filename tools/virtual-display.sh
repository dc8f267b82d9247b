#!/usr/bin/env bash
# Runs a command on a virtual X display of its own (1024 x 768, 24 bits) and
# ends the display after it; exits with the command's status.
#
# The X server picks a free display number itself (-displayfd) and takes it
# atomically, so any number of these may start at the same moment. (Choosing
# the number from the lock files first and starting the server after, as
# xvfb-run -a does, lets two starts pick the same number.)
#
# -noreset: by default the server resets itself whenever its last client
# leaves, and a client that connects during the reset is refused. A script
# that polls the display (xwininfo in a loop) while a program starts would
# make that program's connection fail now and then on a busy machine.
set -euo pipefail
work="$(mktemp -d "${TMPDIR:-/tmp}/virtual-display.XXXXXX")"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/server.log" &
server=$!
stop_server() {
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap stop_server EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

# The server writes the number once it accepts connections.
for _ in $(seq 1 600); do
  [ -s "$work/display" ] && break
  if ! kill -0 "$server" 2>/dev/null; then
    echo "virtual-display: the X server ended while starting:" >&2
    cat "$work/server.log" >&2
    exit 1
  fi
  sleep 0.1
done
if [ ! -s "$work/display" ]; then
  echo "virtual-display: the X server did not start within 60 s" >&2
  exit 1
fi
DISPLAY=":$(tr -d '[:space:]' <"$work/display")"
export DISPLAY

status=0
"$@" || status=$?
exit "$status"
