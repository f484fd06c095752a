# Shell helpers of the application's desktop tests: checks with a tally,
# waits, windows by title, and the tray menu over D-Bus. Needs $pid, the
# application's process, for the tray.
failures=0
passes=0
# The run's own home and runtime folder inside a folder of its own, with
# none of the caller's XDG folders, so nothing of the user's is touched.
private_session() {  # the folder
    export HOME="$1/home" XDG_RUNTIME_DIR="$1/run" XDG_DATA_HOME="" XDG_STATE_HOME="" XDG_CONFIG_HOME=""
    mkdir -p "$HOME" && mkdir -m 0700 "$XDG_RUNTIME_DIR"
}
check() {  # name, then a command that must succeed
    local name="$1"; shift
    if "$@"; then passes=$((passes + 1)); echo "[ PASS ] $name"; else failures=$((failures + 1)); echo "[ FAIL ] $name"; fi
}
wait_for() {  # seconds, then a command
    local limit=$(( $1 * 10 )); shift
    for _ in $(seq "$limit"); do "$@" && return 0; sleep 0.1; done
    return 1
}
# Toplevel windows by exact title; GTK's tiny unmapped leader window, which
# carries the application's name, is left out by its size.
windows_of() {
    local id
    for id in $(xdotool search --all --name "^$1\$" 2>/dev/null); do
        [ "$(xwininfo -id "$id" | awk '/Width:/ {print $2}')" -ge 100 ] && echo "$id"
    done
}
window_of() { windows_of "$1" | head -1; }
is_viewable() { local id; for id in $(windows_of "$1"); do xwininfo -id "$id" | grep -q IsViewable && return 0; done; return 1; }
is_hidden() { [ -n "$(windows_of "$1")" ] && ! is_viewable "$1"; }
quietly() { "$@" >/dev/null; }
# Closes a window through the window manager's close key, so the close
# request is a real one; tried again should a busy machine let the key reach
# another window.
close_window() {  # the window's title
    local attempt
    for attempt in 1 2 3 4 5; do
        xdotool windowactivate --sync "$(window_of "$1")" 2>/dev/null
        xdotool key --clearmodifiers alt+F4
        wait_for 4 is_hidden "$1" && return 0
    done
    return 1
}

# The stand-in rewrite service of tests/desktop, started in the background as
# $service; returns once it has written its port to $work/port.
start_service() {  # the service's files after the port file (see rewrite_service.py)
    python3 "$(dirname "${BASH_SOURCE[0]}")/rewrite_service.py" "$work/port" "$@" &
    service=$!
    wait_for 20 test -s "$work/port"
}
# Whether the application's output shows both pages loaded.
pages_loaded() {  # the file with the application's standard output
    [ "$(grep -c 'page of .* loaded' "$1")" -eq 2 ]
}

# The tray menu, picked over its D-Bus menu as a tray host would.
# The indicator names its object after the item id, with "_" for each dot.
menu_path=/org/ayatana/NotificationItem/app_lumeran_desktop/Menu
layout_of() { gdbus call --session -t 3 --dest "$1" --object-path "$menu_path" \
                  --method com.canonical.dbusmenu.GetLayout -- 0 -1 '[]' 2>/dev/null; }
# The process has several bus connections; the tray's is the one that
# answers for the menu.
tray_name() {
    local name
    for name in $(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
                  --method org.freedesktop.DBus.ListNames | grep -o "':[0-9.]*'" | tr -d "'"); do
        [ "$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
             --method org.freedesktop.DBus.GetConnectionUnixProcessID "$name" 2>/dev/null)" = "(uint32 $pid,)" ] \
            && layout_of "$name" >/dev/null && echo "$name" && return 0
    done
    return 1
}
menu_item_id() {  # the tray's bus name, the label of a tray menu item
    local layout
    layout="$(layout_of "$1")" || return 1
    grep -oP "\(\K[0-9]+(?=, \{[^}]*'label': <'$2'>)" <<<"$layout" | head -1
}
pick() {  # the label of a tray menu item
    local bus id
    bus="$(tray_name)" || return 1
    id="$(menu_item_id "$bus" "$1")"
    [ -n "$id" ] || return 1
    gdbus call --session --dest "$bus" --object-path "$menu_path" \
        --method com.canonical.dbusmenu.Event -- "$id" clicked '<int32 0>' 0 >/dev/null
}
