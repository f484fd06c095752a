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
service=""
holder=""
trap 'kill "$pid" $service $holder 2>/dev/null; rm -rf "$work"' EXIT
source "$(dirname "$0")/desktop.sh"
private_session "$work"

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
check "closing the settings hides it" close_window "루메란 설정"
check "the application still runs" kill -0 "$pid"

# A second launch ends at once and shows the running copy's settings.
"$app" >/dev/null 2>"$work/second.err"
check "a second launch exits with 0" test $? -eq 0
check "a second launch shows the settings" wait_for 10 is_viewable "루메란 설정"

check "the tray menu is on the bus" wait_for 20 quietly tray_name
check "the tray item opens the pop-up" pick "직접 입력해서 고치기"
check "the pop-up shows" wait_for 10 is_viewable "루메란"
check "showing the pop-up hides the settings" wait_for 10 is_hidden "루메란 설정"
sleep 1
import -window root "$shots/popup.png"
# The window manager's close key only hides the pop-up; it comes back.
check "the close key hides the pop-up" close_window "루메란"
check "the pop-up opens again" pick "직접 입력해서 고치기"
check "the pop-up shows after its close" wait_for 10 is_viewable "루메란"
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
# The road of one rewrite, with an invite code stored and a stand-in service:
# no settings window at start, the typed text goes out, the answer streams in
# and Return copies it.
printf '{"inviteCode":"test-code"}' >"$HOME/.local/share/app.lumeran.desktop/settings.json"
start_service "$work/request"
LUMERAN_SERVER_URL="http://127.0.0.1:$(cat "$work/port")" G_MESSAGES_DEBUG=lumeran "$app" >"$work/app2.out" 2>"$work/app2.err" &
pid=$!
# The pages listen for the pop-up's event once their script has run.
check "the pages load again" wait_for 60 pages_loaded "$work/app2.out"
sleep 1
check "the tray menu is back" wait_for 20 quietly tray_name
check "with a code the settings stay hidden" is_hidden "루메란 설정"
check "the tray item opens the pop-up again" pick "직접 입력해서 고치기"
check "the pop-up shows again" wait_for 10 is_viewable "루메란"
sleep 1
xdotool type --delay 30 "hello world"
xdotool key Return
check "the service gets the request" wait_for 20 test -s "$work/request"
check "the request is the rewrite call" grep -q "^POST /api/rewrite HTTP/1.1" "$work/request"
check "the request carries the code" grep -qi "^authorization: Bearer test-code" "$work/request"
check "the request body" grep -qF '{"note":null,"preset":"report","regenerate":false,"text":"hello world"}' "$work/request"
sleep 2
import -window root "$shots/rewrite.png"
xdotool key Return
check "Return copies the rewritten text" wait_for 10 bash -c '[ "$(xclip -o -selection clipboard 2>/dev/null)" = "안녕하세요, 고친 문장입니다." ]'
kill "$service" 2>/dev/null
check "the tray item quits again" pick "종료"
wait "$pid"
check "quitting exits with 0 again" test $? -eq 0

check "settings.json stays private" bash -c "[ ! -e '$HOME/.local/share/app.lumeran.desktop/settings.json' ] || [ \$(stat -c %a '$HOME/.local/share/app.lumeran.desktop/settings.json') = 600 ]"
# A saved shortcut that another client grabbed first, as GNOME does with
# Shift+Super+Space: although an invite code is stored, the settings window
# opens at start so that the user records another combination.
python3 "$(dirname "$0")/hold_shortcut.py" "$work/held" &
holder=$!
check "another client holds the shortcut" wait_for 20 test -s "$work/held"
G_MESSAGES_DEBUG=lumeran "$app" >"$work/app3.out" 2>"$work/app3.err" &
pid=$!
check "the refusal is on standard error" wait_for 60 grep -q "^failed to register global shortcut: " "$work/app3.err"
check "a refused shortcut shows the settings" wait_for 20 is_viewable "루메란 설정"
check "the settings page loads with it" wait_for 60 grep -q "page of settings loaded" "$work/app3.out"
sleep 3
import -window root "$shots/shortcut-taken.png"
check "the tray item quits a third time" wait_for 20 pick "종료"
wait "$pid"
check "quitting exits with 0 a third time" test $? -eq 0
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null

grep -v "^\*\*\|page of" "$work/app.err" | head -20
echo "app tests: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
