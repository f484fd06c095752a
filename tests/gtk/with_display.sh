#!/usr/bin/env bash
# Runs a command on a private X server with a window manager and a
# compositor, inside its own session bus, and ends them all afterwards.
set -euo pipefail
display_number=$((100 + RANDOM % 800))
while [ -e "/tmp/.X11-unix/X$display_number" ]; do display_number=$((display_number + 1)); done
export DISPLAY=":$display_number"
Xvfb "$DISPLAY" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
status=0
dbus-run-session -- bash -c '
  openbox >/dev/null 2>&1 & wm=$!
  xcompmgr >/dev/null 2>&1 & comp=$!
  sleep 0.5
  "$@"; status=$?
  kill $wm $comp 2>/dev/null || true
  exit $status' bash "$@" || status=$?
exit $status
