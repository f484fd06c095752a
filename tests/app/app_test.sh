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
window_of() { xdotool search --all --name "^$1\$" 2>/dev/null | head -1; }
is_viewable() { local id; id="$(window_of "$1")"; [ -n "$id" ] && xwininfo -id "$id" | grep -q "IsViewable"; }
is_hidden() { local id; id="$(window_of "$1")"; [ -n "$id" ] && ! xwininfo -id "$id" | grep -q "IsViewable"; }

# Without a display: one line on standard error, status 101, no window.
env -u DISPLAY "$app" 2>"$work/nodisplay.err" >/dev/null
status=$?
check "no display exits with 101" test "$status" -eq 101
check "no display writes one line" test "$(wc -l <"$work/nodisplay.err")" -eq 1
cat "$work/nodisplay.err"

G_MESSAGES_DEBUG=lumeran "$app" >"$work/app.out" 2>"$work/app.err" &
pid=$!
check "the popup page loads" wait_for 60 grep -q "page of popup loaded: lumeran://app/index.html" "$work/app.err"
check "the settings page loads" wait_for 60 grep -q "page of settings loaded: lumeran://app/index.html" "$work/app.err"
check "the popup window exists, hidden" wait_for 10 is_hidden "루메란"
# With no invite code stored, the first start shows the settings.
check "first start shows the settings" wait_for 20 is_viewable "루메란 설정"
sleep 1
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

kill "$pid"
wait "$pid" 2>/dev/null
check "settings.json stays private" bash -c "[ ! -e '$HOME/.local/share/app.lumeran.desktop/settings.json' ] || [ \$(stat -c %a '$HOME/.local/share/app.lumeran.desktop/settings.json') = 600 ]"
grep -v "^\*\*\|page of" "$work/app.err" | head -20
echo "app tests: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
