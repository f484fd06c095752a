#!/usr/bin/env bash
# Runs a command on a private X server with a window manager and a
# compositor, inside its own session bus and its own accessibility bus, and
# ends them all afterwards.
# LUMERAN_COMPOSITOR=none leaves the compositor out; LUMERAN_WM=xfwm4 runs
# Xfce's window manager (with its own compositor off) instead of openbox.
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
# The accessibility bus launcher puts its socket under the runtime folder (or
# ~/.cache when there is none): a home and a runtime folder of the run's own
# keep parallel runs, and the user's desktop, off each other's bus.
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run"
unset XDG_CACHE_HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME AT_SPI_BUS_ADDRESS
mkdir -p "$HOME" && mkdir -m 0700 "$XDG_RUNTIME_DIR"
# Temporary files of the run and of every program it starts (mktemp, the
# tests' own folders, the applications under test) stay in its folder too,
# and go with it.
export TMPDIR="$scratch/tmp"
mkdir "$TMPDIR"
status=0
dbus-run-session -- bash -c '
  case "${LUMERAN_WM:-openbox}" in
    xfwm4) xfwm4 --compositor=off --sm-client-disable >/dev/null 2>&1 & wm=$! ;;
    *) openbox >/dev/null 2>&1 & wm=$! ;;
  esac
  comp=""
  [ "${LUMERAN_COMPOSITOR:-}" = none ] || { xcompmgr >/dev/null 2>&1 & comp=$!; }
  sleep 0.5
  "$@"; status=$?
  kill $wm $comp 2>/dev/null || true
  exit $status' bash "$@" || status=$?
exit $status
