#!/usr/bin/env bash
# Capture rounds in real applications, run under tests/desktop/with_display.sh:
# for each application, ROUNDS times select a part of a line, press the
# shortcut (a quick tap, or held for 50 ms) and read the capture's
# diagnostics line; the pop-up is closed with Escape. Prints per application
# and way of pressing how many captures took each path and their times.
# Arguments: the application's executable; ROUNDS in the environment
# (default 20).
set -uo pipefail
app="$1"
rounds="${ROUNDS:-20}"
here="$(cd "$(dirname "$0")/../tests/desktop" && pwd)"
work="$(mktemp -d)"
pid=""
trap 'kill $pid 2>/dev/null; rm -rf "$work"' EXIT
export LANG=C.UTF-8 LC_ALL=C.UTF-8 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
source "$here/desktop.sh"
private_session "$work"
mkdir -p "$HOME/.local/share/app.lumeran.desktop"
log="$HOME/.local/state/app.lumeran.desktop/diagnostics.log"
gdbus call --session -t 20 --dest org.a11y.Bus --object-path /org/a11y/bus \
    --method org.a11y.Bus.GetAddress >/dev/null
printf '{"inviteCode":"test-code"}' >"$HOME/.local/share/app.lumeran.desktop/settings.json"
# No service: the pop-up shows the error, which does not matter here.
LUMERAN_SERVER_URL="http://127.0.0.1:9" G_MESSAGES_DEBUG=lumeran "$app" >"$work/app.out" 2>&1 &
pid=$!
wait_for 60 bash -c "[ \"\$(grep -c 'page of .* loaded' '$work/app.out' 2>/dev/null)\" = 2 ]"
lines() { local n; n=$(grep -c "grab: " "$log" 2>/dev/null); echo "${n:-0}"; }

summary() {  # label, then the lines of the rounds
    local label="$1" path times; shift
    for path in ax copy; do
        times=$(printf '%s\n' "$@" | grep "via=$path" | grep -o 'ms=[0-9]*' | cut -d= -f2 | sort -n)
        [ -n "$times" ] || continue
        printf '%-26s %-4s %2d of %d rounds, %2d with text, ms min %s median %s max %s\n' "$label" "$path" \
            "$(wc -l <<<"$times")" "$rounds" "$(printf '%s\n' "$@" | grep "via=$path" | grep -vc ' chars=0 ')" \
            "$(head -1 <<<"$times")" "$(sed -n "$(( ($(wc -l <<<"$times") + 1) / 2 ))p" <<<"$times")" "$(tail -1 <<<"$times")"
    done
}

for row in "mousepad:tap" "mousepad:held" "gnome-text-editor:tap" "featherpad:tap" "xfce4-terminal:tap" "xterm:tap"; do
    name="${row%%:*}"; press="${row##*:}"
    printf 'alpha beta gamma\nsecond line here' >"$work/file.txt"
    case "$name" in
        xterm) xterm -u8 -geometry 80x24 -e /usr/bin/python3 "$here/terminal_reader.py" "$work/a" "$work/i" >/dev/null 2>&1 & ;;
        xfce4-terminal) xfce4-terminal --disable-server --hide-menubar --hide-toolbar --hide-scrollbar --geometry 80x24 \
                            -x /usr/bin/python3 "$here/terminal_reader.py" "$work/a" "$work/i" >/dev/null 2>&1 & ;;
        *) XDG_CONFIG_HOME="$work/$name" GSETTINGS_BACKEND=memory "$name" "$work/file.txt" >/dev/null 2>&1 & ;;
    esac
    target=$!
    wait_for 30 bash -c "xdotool search --onlyvisible --pid $target >/dev/null 2>&1"
    window="$(xdotool search --onlyvisible --pid $target 2>/dev/null | tail -1)"
    sleep 2
    results=()
    for round in $(seq "$rounds"); do
        xdotool windowactivate --sync "$window" >/dev/null 2>&1
        wait_for 5 bash -c "[ \"\$(xdotool getactivewindow)\" = $window ]"
        case "$name" in
            xterm|xfce4-terminal)
                eval "$(xdotool getwindowgeometry --shell "$window")"
                # A click elsewhere first ends the last round's selection.
                xdotool mousemove --window "$window" $((WIDTH / 2)) $((HEIGHT / 2)) click 1
                sleep 0.6
                xdotool mousemove --window "$window" $((WIDTH / 160 + 2)) $((HEIGHT / 48 + 2)) click --repeat 2 --delay 80 1 ;;
            *) xdotool key --delay 20 ctrl+Home shift+Right shift+Right shift+Right shift+Right shift+Right ;;
        esac
        sleep 0.3
        before=$(lines)
        if [ "$press" = held ]; then
            xdotool keydown shift+super+space; sleep 0.05; xdotool keyup shift+super+space
        else
            xdotool key shift+super+space
        fi
        wait_for 10 bash -c "[ \"\$(grep -c 'grab: ' '$log' 2>/dev/null)\" -gt $before ]"
        results+=("$(grep 'grab: ' "$log" | tail -1)")
        wait_for 10 is_viewable "루메란"
        xdotool key Escape
        wait_for 10 is_hidden "루메란"
    done
    summary "$name ($press)" "${results[@]}"
    kill $target 2>/dev/null
    wait $target 2>/dev/null
done
exit 0
