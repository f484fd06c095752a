#!/usr/bin/env bash
# The pages of the running application under real key events (XTest): the
# pop-up's keys on a text captured from an editor, and the settings view's
# shortcut recorder. Each case checks what the user gets: the chip stored as
# lastSlotId, the shortcut stored, the requests sent, the text pasted into
# the editor, the clipboard. Runs on the display that with_display.sh set
# up; screenshots go to the folder given as the second argument.
set -uo pipefail
app="$1"
shots="$2"
mkdir -p "$shots"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
pid="" service="" editor="" wm=""
trap 'kill $pid $service $editor $wm 2>/dev/null; rm -rf "$work"' EXIT
source "$here/desktop.sh"

# A window manager of the test's own with no key bindings at all, so that no
# combination below is taken by it before it reaches the application.
cat >"$work/rc.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <keyboard><chainQuitKey>C-g</chainQuitKey></keyboard>
  <mouse>
    <context name="Client">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
    </context>
  </mouse>
</openbox_config>
EOF
openbox --replace --config-file "$work/rc.xml" >/dev/null 2>&1 &
wm=$!
sleep 1

data="$HOME/.local/share/app.lumeran.desktop"
mkdir -p "$data"
printf '{"inviteCode":"test-code"}' >"$data/settings.json"
start_service "$work/request" "$work/requests"
LUMERAN_SERVER_URL="http://127.0.0.1:$(cat "$work/port")" G_MESSAGES_DEBUG=lumeran "$app" >"$work/app.out" 2>"$work/app.err" &
pid=$!
check "the pages load" wait_for 60 pages_loaded "$work/app.out"
check "the tray menu is on the bus" wait_for 20 quietly tray_name

ANSWER="안녕하세요, 고친 문장입니다."
SOURCE="원래 문장입니다"
MINE="사용자의 클립보드"
printf '%s' "$SOURCE" >"$work/note.txt"
mousepad "$work/note.txt" >/dev/null 2>&1 &
editor=$!
EDITOR="$work/note.txt - Mousepad"
check "the editor shows" wait_for 30 is_viewable "$EDITOR"

setting() {  # a key of settings.json, as the application saved it
    python3 -c 'import json,sys; print(json.load(open(sys.argv[1])).get(sys.argv[2], ""))' "$data/settings.json" "$1" 2>/dev/null
}
setting_is() { [ "$(setting "$1")" = "$2" ]; }
requests() { grep -c '^{' "$work/requests" 2>/dev/null || echo 0; }
answered() { [ "$(grep -c '^end ' "$work/requests" 2>/dev/null)" -ge "$1" ]; }
clipboard_is() { [ "$(xclip -o -selection clipboard 2>/dev/null)" = "$1" ]; }
saved_text() { cat "$work/note.txt"; }
focus_editor() { xdotool windowactivate --sync "$(window_of "$EDITOR")" 2>/dev/null; sleep 0.3; }

# Selects all of the editor's text and presses the shortcut; the pop-up opens
# with it and the rewrite streams in to its end.
open_on_editor() {  # the shortcut, as xdotool names it
    local before
    before=$(requests)
    focus_editor
    xdotool key ctrl+a
    sleep 0.2
    xdotool key "${1:-shift+super+space}"
    wait_for 10 is_viewable "루메란" || return 1
    wait_for 10 bash -c "[ \$(grep -c '^{' '$work/requests') -gt $before ]" || return 1
    wait_for 10 answered "$(requests)" && sleep 0.5
}
# The pop-up's own keys, each followed by a moment for the page and the store's save.
popup_key() { xdotool key "$@"; sleep 0.6; }

# --- The pop-up -------------------------------------------------------------
check "the shortcut opens the pop-up on the editor's text" open_on_editor
check "the captured text is sent" bash -c "grep -qF '\"text\":\"$SOURCE\"' '$work/requests'"
sleep 0.5
import -window root "$shots/keys-popup.png"

# Chip keys: key, then the slot that must be stored as chosen. Starts on the
# first chip; Shift+Tab arrives from the web view as ISO_Left_Tab.
chip_cases=(
    "shift+Tab client"   # Shift+Tab on the first selects the fifth
    "Tab report"         # Tab on the fifth selects the first
    "shift+Tab client"
    "shift+Tab peer"     # and from the last on, one back
    "3 notice"
    "5 client"
    "2 request"
    "4 peer"
    "1 report"
    "Tab request"
)
for row in "${chip_cases[@]}"; do
    read -r key slot <<<"$row"
    popup_key "$key"
    check "$key selects $slot" wait_for 5 setting_is lastSlotId "$slot"
done
check "the chip keys kept the pop-up open" is_viewable "루메란"
# With the Win key held, a digit, R and Return are not the plain keys.
wait_for 10 answered "$(requests)"; sleep 0.5
before=$(requests)
popup_key super+5
check "Win+5 selects nothing" setting_is lastSlotId request
popup_key super+r
popup_key super+Return
check "Win+R asks for nothing" test "$(requests)" -eq "$before"
check "Win+Return accepts nothing" is_viewable "루메란"

before=$(requests)
popup_key r
check "R asks again with regenerate" wait_for 10 bash -c "[ \$(grep -c '^{' '$work/requests') -gt $before ] && tail -1 <(grep '^{' '$work/requests') | grep -q '\"regenerate\":true'"
wait_for 10 answered "$(requests)"; sleep 0.5
popup_key ctrl+c
check "Ctrl+C copies the rewrite" wait_for 5 clipboard_is "$ANSWER"
import -window root "$shots/keys-copied.png"
popup_key Escape
check "Escape hides the pop-up" wait_for 5 is_hidden "루메란"
focus_editor
xdotool key ctrl+s
check "Escape leaves the editor's text alone" wait_for 3 bash -c "[ \"\$(cat '$work/note.txt')\" = '$SOURCE' ]"

# Return pastes the rewrite over the selection and gives the user's clipboard back.
printf '%s' "$MINE" | xclip -selection clipboard
check "the pop-up opens again" open_on_editor
popup_key Return
check "Return hides the pop-up" wait_for 5 is_hidden "루메란"
sleep 1.5
focus_editor
xdotool key ctrl+s
check "Return pastes the rewrite over the selection" wait_for 5 bash -c "[ \"\$(cat '$work/note.txt')\" = '$ANSWER' ]"
check "the clipboard is the user's again" wait_for 5 clipboard_is "$MINE"

# Return held for 2 s: the key repeats, and still one paste, with no line
# break typed before or after it.
printf '%s' "$MINE" | xclip -selection clipboard
check "the pop-up opens once more" open_on_editor
import -window root "$shots/keys-before-held-return.png"
xdotool keydown Return
sleep 2
xdotool keyup Return
check "held Return hides the pop-up" wait_for 5 is_hidden "루메란"
sleep 1.5
focus_editor
xdotool key ctrl+s
sleep 0.5
saved_text >"$work/held.txt"
check "held Return pastes the rewrite once" test "$(grep -o "$ANSWER" "$work/held.txt" | wc -l)" -eq 1
check "held Return leaves no old text" bash -c "! grep -qF '$SOURCE' '$work/held.txt'"
check "held Return types nothing else" bash -c "[ \"\$(cat '$work/held.txt')\" = '$ANSWER' ] && [ \$(wc -l <'$work/held.txt') -eq 0 ]"
check "the clipboard is the user's after held Return" wait_for 5 clipboard_is "$MINE"
# The pop-up never saw that Return come up; the next opening's first Return still pastes.
replaces() { grep -c ' replace: ' "$HOME/.local/state/app.lumeran.desktop/diagnostics.log" 2>/dev/null || echo 0; }
for round in 1 2; do
    before=$(replaces)
    check "$round: the pop-up opens after held Return" open_on_editor
    popup_key Return
    check "$round: the first Return after held Return hides the pop-up" wait_for 2 is_hidden "루메란"
    check "$round: the first Return after held Return pastes" wait_for 5 bash -c "[ \$(grep -c ' replace: ' '$HOME/.local/state/app.lumeran.desktop/diagnostics.log') -gt $before ]"
    sleep 1.2
    # Saved, so the editor's title, by which the test finds it, has no mark.
    xdotool key ctrl+s
    sleep 0.5
    [ "$round" = 2 ] && break
    check "$round: the pop-up opens for another held Return" open_on_editor
    xdotool keydown Return
    sleep 1.6
    xdotool keyup Return
    check "$round: another held Return hides the pop-up" wait_for 5 is_hidden "루메란"
    sleep 1.2
    xdotool key ctrl+s
    sleep 0.5
done

# --- The settings view's recorder -------------------------------------------
# The recorder's button is found by its place in the window: the first start
# shows the view at its fixed size, with the shortcut card second.
open_settings() {
    pick "설정…" && wait_for 10 is_viewable "루메란 설정" && sleep 1
}
start_recording() {
    local window
    window="$(window_of "루메란 설정")"
    xdotool windowactivate --sync "$window" 2>/dev/null
    xdotool mousemove --window "$window" 409 267 click 1
    sleep 0.5
}
check "the settings open" open_settings
start_recording
import -window root "$shots/keys-recording.png"
# The default shortcut itself, while it is the one registered: the recording
# pauses it, so the keys reach the page instead of opening the pop-up.
xdotool key shift+super+space
sleep 1
check "the recording keeps the paused shortcut from opening the pop-up" is_hidden "루메란"
check "shift+super+space is stored" wait_for 5 setting_is shortcut "shift+super+Space"
check "shift+super+space opens the pop-up" open_on_editor shift+super+space
popup_key Escape
wait_for 5 is_hidden "루메란"

check "the settings open again" open_settings
start_recording
xdotool key ctrl+super+k
check "control+super+KeyK is stored" wait_for 5 setting_is shortcut "control+super+KeyK"
check "ctrl+super+k opens the pop-up" open_on_editor ctrl+super+k
popup_key Escape
wait_for 5 is_hidden "루메란"

check "the settings open a third time" open_settings
start_recording
# The Win key alone changes nothing and the recording goes on.
xdotool key super
sleep 1
check "Win alone stores nothing" setting_is shortcut "control+super+KeyK"
import -window root "$shots/keys-win-alone.png"
xdotool key ctrl+alt+t
check "control+alt+KeyT is stored after Win alone" wait_for 5 setting_is shortcut "control+alt+KeyT"
sleep 0.5
import -window root "$shots/keys-recorded.png"
check "ctrl+alt+t opens the pop-up" open_on_editor ctrl+alt+t
popup_key Escape

check "the tray item quits" pick "종료"
wait "$pid"
check "quitting exits with 0" test $? -eq 0
pid=""
grep -v "^\*\*\|page of" "$work/app.err" | head -20
echo "page key tests: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
