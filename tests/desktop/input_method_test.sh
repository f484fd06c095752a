#!/usr/bin/env bash
# The pop-up's keys while the user types Hangul with ibus-hangul: an ibus
# daemon of the run's own, its Hangul engine switched on in the editor with
# the engine's own toggle key. Outside typing mode the keys reach the page as
# they are (R asks again, 1-5 pick, Escape closes, Return pastes), in typing
# mode Hangul composes in the text area, and after every opening the editor
# still types Hangul. Runs on the display that with_display.sh set up, with
# its home; screenshots go to the folder given as the second argument.
# LUMERAN_IME_ROUNDS sets how often each key is tried (2 by default).
set -uo pipefail
app="$1"
shots="$2"
mkdir -p "$shots"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
pid="" service="" editor="" wm="" ime=""
trap 'kill $pid $service $editor $wm $ime 2>/dev/null; rm -rf "$work"' EXIT
source "$here/desktop.sh"
rounds="${LUMERAN_IME_ROUNDS:-2}"

# A window manager with no key bindings, so every key below reaches the windows.
cat >"$work/rc.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <keyboard><chainQuitKey>C-g</chainQuitKey></keyboard>
</openbox_config>
EOF
openbox --replace --config-file "$work/rc.xml" >/dev/null 2>&1 &
wm=$!
sleep 1

# The input method of this run only: its settings in memory, its address
# under this run's home, no panel.
export GTK_IM_MODULE=ibus XMODIFIERS=@im=ibus GSETTINGS_BACKEND=memory
ibus-daemon --panel=disable --emoji-extension=disable --config=/usr/libexec/ibus-memconf >"$work/ibus.log" 2>&1 &
ime=$!
ibus_up() { compgen -G "$HOME/.config/ibus/bus/*" >/dev/null && ibus engine hangul 2>/dev/null && [ "$(ibus engine)" = hangul ]; }
check "ibus runs the Hangul engine" wait_for 30 ibus_up

data="$HOME/.local/share/app.lumeran.desktop"
mkdir -p "$data"
printf '{"inviteCode":"test-code"}' >"$data/settings.json"
start_service "$work/request" "$work/requests"
LUMERAN_SERVER_URL="http://127.0.0.1:$(cat "$work/port")" G_MESSAGES_DEBUG=lumeran "$app" >"$work/app.out" 2>"$work/app.err" &
pid=$!
check "the pages load" wait_for 60 pages_loaded "$work/app.out"
check "the tray menu is on the bus" wait_for 20 quietly tray_name

ANSWER="안녕하세요, 고친 문장입니다."
printf '%s' "원래 문장입니다" >"$work/note.txt"
mousepad "$work/note.txt" >/dev/null 2>&1 &
editor=$!
EDITOR="$work/note.txt - Mousepad"
check "the editor shows" wait_for 30 is_viewable "$EDITOR"

setting_is() {
    [ "$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1])).get(sys.argv[2], ""))' \
        "$data/settings.json" "$1" 2>/dev/null)" = "$2" ]
}
requests() { grep -c '^{' "$work/requests" 2>/dev/null || echo 0; }
answered() { [ "$(grep -c '^end ' "$work/requests" 2>/dev/null)" -ge "$1" ]; }
all_answered() { wait_for 10 answered "$(requests)" && sleep 0.3; }
asked_more() { [ "$(requests)" -gt "$1" ]; }
last_request_has() { grep '^{' "$work/requests" | tail -1 | grep -qF "$1"; }
focus_editor() { xdotool windowactivate --sync "$(window_of "$EDITOR")" 2>/dev/null; sleep 0.3; }
saved() { focus_editor; xdotool key ctrl+s; sleep 0.4; cat "$work/note.txt"; }
# The user's input mode, as the editor shows it: "rk" typed at the end
# comes out as 가 in Hangul mode and as rk in Latin mode.
editor_types_hangul() {
    focus_editor
    xdotool key ctrl+End
    xdotool type --delay 80 rk
    sleep 0.3
    [[ "$(saved)" == *가 ]]
}
# Selects the editor's text and presses the shortcut; the rewrite streams in to its end.
open_on_editor() {
    local before
    before=$(requests)
    focus_editor
    xdotool key ctrl+a
    sleep 0.2
    xdotool key shift+super+space
    wait_for 10 is_viewable "루메란" && wait_for 10 asked_more "$before" && all_answered
}
open_typing_mode() { pick "직접 입력해서 고치기" && wait_for 10 is_viewable "루메란" && sleep 0.5; }
popup_key() { xdotool key "$@"; sleep 0.6; }

# Hangul mode through the engine's own toggle, in the editor.
focus_editor
xdotool key ctrl+End shift+space
check "the editor types Hangul" editor_types_hangul

slots=("" report request notice peer client)
for round in $(seq "$rounds"); do
    check "$round: the pop-up opens on the editor's text" open_on_editor
    [ "$round" = 1 ] && import -window root "$shots/ime-popup.png"
    before=$(requests)
    popup_key r
    check "$round: R asks again" wait_for 5 bash -c "[ \$(grep -c '^{' '$work/requests') -gt $before ]"
    check "$round: R asks with regenerate" last_request_has '"regenerate":true'
    all_answered
    for digit in 5 2 4 1 3; do
        popup_key "$digit"
        check "$round: $digit picks ${slots[$digit]}" wait_for 5 setting_is lastSlotId "${slots[$digit]}"
    done
    all_answered
    # Return right after those keys pastes on its first press.
    xdotool key Return
    check "$round: the first Return pastes" wait_for 3 is_hidden "루메란"
    sleep 1.2
    check "$round: after Return the editor types Hangul" editor_types_hangul
    check "$round: the editor holds the rewrite" bash -c "[ \"\$(cat '$work/note.txt')\" = '${ANSWER}가' ]"

    check "$round: the pop-up opens again" open_on_editor
    popup_key Escape
    check "$round: Escape closes" wait_for 5 is_hidden "루메란"
    check "$round: after Escape the editor types Hangul" editor_types_hangul
done

# Typing mode: Hangul composes in the text area and is sent as typed.
check "the tray item opens typing mode" open_typing_mode
xdotool type --delay 100 rkskek
sleep 0.5
import -window root "$shots/ime-typing.png"
before=$(requests)
popup_key Return
check "Return asks for the composed text" wait_for 5 bash -c "[ \$(grep -c '^{' '$work/requests') -gt $before ]"
check "the composed text is sent" last_request_has '"text":"가나다"'
all_answered
import -window root "$shots/ime-typing-result.png"
# The text area is gone: R is the page's key again, not a consonant.
before=$(requests)
popup_key r
check "R asks again after the text area" wait_for 5 bash -c "[ \$(grep -c '^{' '$work/requests') -gt $before ]"
all_answered
popup_key Escape
check "Escape closes typing mode" wait_for 5 is_hidden "루메란"
check "after typing mode the editor types Hangul" editor_types_hangul

# Escape in the middle of a composition closes and leaves the mode alone.
check "typing mode opens again" open_typing_mode
xdotool type --delay 100 rk
sleep 0.3
popup_key Escape
check "Escape while composing closes" wait_for 5 is_hidden "루메란"
check "after Escape while composing the editor types Hangul" editor_types_hangul
check "the next typing mode composes Hangul" open_typing_mode
xdotool type --delay 100 gks
sleep 0.3
popup_key Return
check "the next typed text is sent as Hangul" wait_for 5 last_request_has '"text":"한"'
all_answered
popup_key Escape

check "the tray item quits" pick "종료"
wait "$pid"
check "quitting exits with 0" test $? -eq 0
pid=""
echo "input method tests: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
