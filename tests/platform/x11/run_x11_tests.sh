#!/bin/sh
# Runs the X11 tests on a display of their own: Xvfb, the openbox window
# manager, a session bus and the accessibility bus it starts, all ended with
# the run. Arguments: the test executable, then its own arguments.
set -eu
exe="$1"
shift

if [ -z "${LUMERAN_X11_INNER:-}" ]; then
    # The accessibility bus launcher puts its socket under the runtime folder
    # (or ~/.cache when there is none): a home and a runtime folder of the
    # run's own keep parallel runs, and the user's desktop, off each other's
    # bus.
    private=$(mktemp -d)
    trap 'rm -rf "$private"' EXIT INT TERM
    export LUMERAN_X11_INNER=1 HOME="$private/home" XDG_RUNTIME_DIR="$private/run"
    unset XDG_CACHE_HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME AT_SPI_BUS_ADDRESS
    mkdir -p "$HOME" && mkdir -m 0700 "$XDG_RUNTIME_DIR"
    status=0
    dbus-run-session -- "$0" "$exe" "$@" || status=$?
    exit $status
fi

fifo_dir=$(mktemp -d)
trap 'kill $wm_pid $xvfb_pid 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$fifo_dir"' EXIT INT TERM
# Xvfb picks a free display number and writes it to the descriptor.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fifo_dir/display" 2>"$fifo_dir/xvfb.log" &
xvfb_pid=$!
tries=0
while [ ! -s "$fifo_dir/display" ]; do
    tries=$((tries + 1))
    if [ $tries -gt 300 ]; then echo "Xvfb did not start" >&2; cat "$fifo_dir/xvfb.log" >&2; exit 1; fi
    sleep 0.1
done
export DISPLAY=":$(head -n1 "$fifo_dir/display")"

openbox --sm-disable >"$fifo_dir/openbox.log" 2>&1 &
wm_pid=$!
# The window manager is ready once it owns the manager selection of screen 0.
tries=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    tries=$((tries + 1))
    if [ $tries -gt 300 ]; then echo "openbox did not start" >&2; cat "$fifo_dir/openbox.log" >&2; exit 1; fi
    sleep 0.1
done

# The test windows expose themselves through AT-SPI unless a test turns it off.
unset NO_AT_BRIDGE
status=0
"$exe" "$@" || status=$?
exit $status
