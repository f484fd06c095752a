#!/usr/bin/env bash
# Paste-backs with a real clipboard manager running, and the application's
# end with and without one, on the display that with_display.sh set up. In
# mousepad the whole text is selected, the shortcut pressed, the stand-in
# service's rewrite accepted with Return: the rewrite replaces the text and
# the clipboard is what the user had before, with xfce4-clipman and with
# CopyQ. At the tray's quit, SIGTERM, SIGINT and SIGHUP the user's clipboard
# is handed to the clipboard manager (xfce4-clipman owns CLIPBOARD_MANAGER),
# also when the signal comes while a paste-back is under way; without a
# manager nothing can keep it.
# Arguments: the application's executable, then a folder for screenshots.
set -uo pipefail
app="$1"
shots="$2"
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$shots"
work="$(mktemp -d)"
pid=""
service=""
client=""
editor=""
manager=""
tray=""
# The folder goes once everything that writes into it has ended; the run's
# own status stays the script's.
trap 'status=$?; kill $pid $service $client $editor $manager $tray 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; exit $status' EXIT
export LANG=C.UTF-8 LC_ALL=C.UTF-8
source "$here/desktop.sh"
private_session "$work"
log="$HOME/.local/state/app.lumeran.desktop/diagnostics.log"
rounds="${LUMERAN_MANAGER_ROUNDS:-20}"

mkdir -p "$HOME/.local/share/app.lumeran.desktop"
printf '{"inviteCode":"test-code"}' >"$HOME/.local/share/app.lumeran.desktop/settings.json"
# The answer is read for every request: each round has a rewrite of its own.
printf '고친 문장' >"$work/answer"
start_service "$work/request" "$work/requests" "$work/answer"

start_app() {
    LUMERAN_SERVER_URL="http://127.0.0.1:$(cat "$work/port")" G_MESSAGES_DEBUG=lumeran \
        env --default-signal=INT,HUP,TERM "$app" >"$work/app.out" 2>"$work/app.err" &
    pid=$!
    wait_for 60 pages_loaded "$work/app.out" && wait_for 20 quietly tray_name
}
# The application's end, by the tray's quit or a signal; gives the exit status.
end_app() {  # "quit" or a signal's name
    if [ "$1" = quit ]; then pick "종료" || return 1; else kill -s "$1" "$pid"; fi
    wait_for 20 bash -c "! kill -0 $pid 2>/dev/null" || kill -9 "$pid"
    wait "$pid"
}

clipboard() { xclip -o -selection clipboard 2>/dev/null; }
clipboard_is() { [ "$(clipboard)" = "$1" ]; }
# The clipboard as the user left it: owned by xclip until someone takes it.
keep_clipboard() {  # the text
    kill $client 2>/dev/null
    printf '%s' "$1" | xclip -quiet -selection clipboard -i >/dev/null 2>&1 &
    client=$!
    wait_for 10 clipboard_is "$1"
}
replace_lines() { local n; n=$(grep -c "replace: " "$log" 2>/dev/null); echo "${n:-0}"; }

printf 'alpha beta gamma' >"$work/file.txt"
mkdir -p "$work/editor/config" "$work/editor/data"
XDG_CONFIG_HOME="$work/editor/config" XDG_DATA_HOME="$work/editor/data" GSETTINGS_BACKEND=memory \
    mousepad "$work/file.txt" >"$work/editor.log" 2>&1 &
editor=$!
window=""
wait_for 30 bash -c "xdotool search --onlyvisible --pid $editor >/dev/null 2>&1" &&
    window="$(xdotool search --onlyvisible --pid "$editor" | tail -1)"
check "mousepad shows its window" test -n "$window"
in_front() {
    xdotool windowactivate --sync "$window" >/dev/null 2>&1
    wait_for 10 bash -c "[ \"\$(xdotool getactivewindow 2>/dev/null)\" = '$window' ]"
}

# One paste-back: the user's clipboard, the whole text selected, the
# shortcut, the rewrite accepted with Return. Returns once the paste-back has
# written its line; fails when a step does not come.
paste_back() {  # the user's clipboard, the rewrite
    local replaces attempt
    printf '%s' "$2" >"$work/answer"
    keep_clipboard "$1" || return 1
    in_front || return 1
    xdotool key --delay 40 ctrl+a
    rm -f "$work/request"
    replaces=$(replace_lines)
    xdotool key shift+super+space
    wait_for 10 is_viewable "루메란" || return 1
    wait_for 20 test -s "$work/request" || return 1
    # Return accepts once the answer has streamed in; before, it does nothing.
    for attempt in $(seq 20); do
        xdotool key Return
        wait_for 2 bash -c "[ \"\$(grep -c 'replace: ' '$log' 2>/dev/null)\" -gt $replaces ]" && return 0
    done
    return 1
}
# The rewrite is in the editor (as the accessible text shows it, through the
# title's modified mark and a save) and the clipboard is the user's, also a
# moment later: a manager that took the pasted text over would show by then.
pasted_and_kept() {  # the user's clipboard, the rewrite
    wait_for 10 clipboard_is "$1" || return 1
    sleep 0.5
    clipboard_is "$1" || return 1
    in_front || return 1
    xdotool key ctrl+s
    wait_for 10 bash -c '[ "$(cat "$1")" = "$2" ]' bash "$work/file.txt" "$2"
}

# --- Paste-backs with each manager ------------------------------------------
# xfce4-clipman shows a tray icon and ends without a tray to show it in: an
# XEmbed tray (trayer) is the desktop's panel here.
start_clipman() {
    trayer --edge bottom --height 24 >/dev/null 2>&1 &
    tray=$!
    sleep 0.5
    xfce4-clipman >"$work/clipman.log" 2>&1 &
    manager=$!
    # Its window appears once it owns the clipboard manager's selection.
    wait_for 20 quietly xdotool search --name '^Clipman$' && sleep 0.5 && kill -0 "$manager"
}
stop_manager() {
    [ -n "$manager" ] && kill "$manager" 2>/dev/null && wait "$manager" 2>/dev/null
    [ -n "$tray" ] && kill "$tray" 2>/dev/null && wait "$tray" 2>/dev/null
    manager=""
    tray=""
}
start_copyq() {
    QT_QPA_PLATFORM=xcb copyq >"$work/copyq.log" 2>&1 &
    manager=$!
    wait_for 20 quietly copyq count
}
copyq_history() {  # every text CopyQ keeps, one a line
    local n i
    n=$(copyq count 2>/dev/null) || return
    for ((i = 0; i < n; i++)); do copyq read "$i"; echo; done
}

check "the application starts" start_app
for name in clipman copyq; do
    check "$name starts" start_$name
    kept=0
    for round in $(seq "$rounds"); do
        if paste_back "the user's clipboard $round" "$name rewrite $round" &&
            pasted_and_kept "the user's clipboard $round" "$name rewrite $round"; then
            kept=$((kept + 1))
        else
            echo "      $name round $round: clipboard \"$(clipboard)\", file \"$(cat "$work/file.txt")\""
            is_hidden "루메란" || xdotool key Escape
        fi
    done
    echo "      $name: $kept of $rounds paste-backs pasted the rewrite and kept the user's clipboard"
    check "$name: every paste-back pastes the rewrite and keeps the user's clipboard" test "$kept" -eq "$rounds"
    if [ "$name" = copyq ]; then
        # Read through AT-SPI, the selection never went through the
        # clipboard. CopyQ 6 honours no marker: the rewrites are in its history.
        copyq_history >"$work/history"
        check "copyq: no selection in its history" bash -c "! grep -q '^clipman rewrite' '$work/history'"
        echo "      copyq keeps $(grep -c 'copyq rewrite' "$work/history") of the $rounds rewrites in its history"
        copyq exit >/dev/null 2>&1
        wait "$manager" 2>/dev/null
        manager=""
    else
        stop_manager
    fi
done
import -window root "$shots/clipboard-managers.png"
check "the application quits" end_app quit

# --- The end of the application ---------------------------------------------
# With xfce4-clipman running: after a paste-back the application owns the
# user's restored clipboard; at its end the manager keeps it.
check "clipman starts again" start_clipman
n=0
for how in quit TERM INT HUP; do
    n=$((n + 1))
    check "$how: the application starts" start_app
    check "$how: a paste-back" paste_back "kept at the end $n" "ended rewrite $n"
    check "$how: the user's clipboard is back" wait_for 10 clipboard_is "kept at the end $n"
    sleep 1.6
    check "$how: the application ends with 0" end_app "$how"
    check "$how: the clipboard manager keeps the user's clipboard" wait_for 5 clipboard_is "kept at the end $n"
done
# The signal while the pasted text is still on the clipboard: the paste-back
# is finished or rolled back first, and the user's contents stay.
check "during a paste-back: the application starts" start_app
check "during a paste-back: the paste-back starts" paste_back "kept during the paste" "rewrite cut short"
sleep 0.3
check "during a paste-back: the application ends with 0" end_app TERM
check "during a paste-back: the user's clipboard stays, not the pasted text" \
    wait_for 5 clipboard_is "kept during the paste"
stop_manager

# Without a clipboard manager nothing keeps what the application owned.
check "without a manager: the application starts" start_app
check "without a manager: a paste-back" paste_back "lost at the end" "rewrite without a manager"
check "without a manager: the user's clipboard is back" wait_for 10 clipboard_is "lost at the end"
check "without a manager: the application ends with 0" end_app TERM
check "without a manager: the clipboard is empty afterwards" wait_for 5 bash -c '! xclip -o -selection clipboard >/dev/null 2>&1'

kill $editor 2>/dev/null
grep -v "^\*\*\|page of" "$work/app.err" | head -20
echo "clipboard manager tests: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
