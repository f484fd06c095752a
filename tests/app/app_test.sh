#!/usr/bin/env bash
# The application as a user starts it, on the display that with_display.sh
# set up: start-up, both pages, the settings window's close, a second
# launch, and start-up without a display. Screenshots go to the folder given
# as the second argument.
set -uo pipefail
app="$1"
shots="$2"
mkdir -p "$shots"
work="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" XDG_DATA_HOME="" XDG_STATE_HOME="" XDG_CONFIG_HOME=""
mkdir -p "$HOME" && mkdir -m 0700 "$XDG_RUNTIME_DIR"
failures=0
passes=0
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

# Without a display: one line on standard error, status 101, no window.
env -u DISPLAY "$app" 2>"$work/nodisplay.err" >/dev/null
status=$?
check "no display exits with 101" test "$status" -eq 101
check "no display writes one line" test "$(wc -l <"$work/nodisplay.err")" -eq 1
cat "$work/nodisplay.err"

G_MESSAGES_DEBUG=lumeran "$app" >"$work/app.out" 2>"$work/app.err" &
pid=$!
check "the popup page loads" wait_for 60 grep -q "page of popup loaded: lumeran://app/index.html" "$work/app.out"
check "the settings page loads" wait_for 60 grep -q "page of settings loaded: lumeran://app/index.html" "$work/app.out"
check "the popup window exists, hidden" wait_for 10 is_hidden "루메란"
# With no invite code stored, the first start shows the settings.
check "first start shows the settings" wait_for 20 is_viewable "루메란 설정"
# Give the page a moment to render before the picture.
sleep 3
import -window root "$shots/settings.png"

# Closing the settings window hides it; the application keeps running.
xdotool windowactivate --sync "$(window_of "루메란 설정")" 2>/dev/null
xdotool key --clearmodifiers alt+F4
check "closing the settings hides it" wait_for 10 is_hidden "루메란 설정"
check "the application still runs" kill -0 "$pid"

# A second launch ends at once and shows the running copy's settings.
"$app" >/dev/null 2>"$work/second.err"
check "a second launch exits with 0" test $? -eq 0
check "a second launch shows the settings" wait_for 10 is_viewable "루메란 설정"

# The tray menu, picked over its D-Bus menu as a tray host would.
menu_path=/org/ayatana/NotificationItem/main/Menu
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
pick() {  # the label of a tray menu item
    local bus layout id
    bus="$(tray_name)" || return 1
    layout="$(layout_of "$bus")" || return 1
    id="$(grep -oP "\(\K[0-9]+(?=, \{[^}]*'label': <'$1'>)" <<<"$layout" | head -1)"
    [ -n "$id" ] || return 1
    gdbus call --session --dest "$bus" --object-path "$menu_path" \
        --method com.canonical.dbusmenu.Event -- "$id" clicked '<int32 0>' 0 >/dev/null
}
check "the tray menu is on the bus" wait_for 20 quietly tray_name
check "the tray item opens the pop-up" pick "직접 입력해서 고치기"
check "the pop-up shows" wait_for 10 is_viewable "루메란"
check "showing the pop-up hides the settings" wait_for 10 is_hidden "루메란 설정"
sleep 1
import -window root "$shots/popup.png"
# Another window taking the focus hides the pop-up.
xmessage -title other "another window" &
other=$!
check "another window appears" wait_for 10 is_viewable "other"
xdotool windowactivate --sync "$(window_of other)" 2>/dev/null
check "losing the focus hides the pop-up" wait_for 10 is_hidden "루메란"
kill "$other" 2>/dev/null

check "the tray item quits" pick "종료"
wait_for 20 bash -c "! kill -0 $pid 2>/dev/null"
wait "$pid"
check "quitting exits with 0" test $? -eq 0
check "settings.json stays private" bash -c "[ ! -e '$HOME/.local/share/app.lumeran.desktop/settings.json' ] || [ \$(stat -c %a '$HOME/.local/share/app.lumeran.desktop/settings.json') = 600 ]"
grep -v "^\*\*\|page of" "$work/app.err" | head -20
echo "app tests: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
