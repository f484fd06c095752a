#!/usr/bin/env bash
# Runs a command on a private X server with a window manager and a
# compositor, inside its own session bus, and ends them all afterwards.
set -euo pipefail
scratch="$(mktemp -d)"
# Xvfb picks a free display number itself and writes it to the descriptor,
# so runs side by side never race for one.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$scratch/display" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill $xvfb_pid 2>/dev/null || true; rm -rf "$scratch"' EXIT
for _ in $(seq 300); do [ -s "$scratch/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$scratch/display")"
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
