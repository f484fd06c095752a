#!/usr/bin/env bash
# The tray item as panels meet it: starts against a status-notifier host of
# the test's own (status_watcher) list the item under the application's id;
# a host that refuses the first registration, restarts, or appears after
# the start lists it all the same; with no such host the item sits in an
# XEmbed tray (trayer), drawn for the tray's size and scale and readable on
# dark and light panels; and nothing GTK or GLib complains about reaches
# standard error from start to quit. Runs on the display that
# with_display.sh set up; screenshots go to the folder given.
#
#   tray_test.sh APP STATUS_WATCHER ICON_FOLDER SCREENSHOTS [STARTS]
set -uo pipefail
app="$(realpath "$1")"
watcher="$(realpath "$2")"
icons="$(realpath "$3")/hicolor"
shots="$4"
starts="${5:-10}"
mkdir -p "$shots"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
pid=""
host=""
tray=""
trap 'kill $pid $host $tray 2>/dev/null; rm -rf "$work"' EXIT
source "$here/desktop.sh"
private_session "$work"
data="$HOME/.local/share/app.lumeran.desktop"
mkdir -p "$data"
printf '{"inviteCode":"test-code"}' >"$data/settings.json"
items="$work/items"

start_host() {  # registrations to refuse first
    rm -f "$items"
    "$watcher" "$items" "${1:-0}" 2>>"$work/host.err" &
    host=$!
    wait_for 10 test -e "$items"
}
stop_host() { kill "$host" 2>/dev/null; wait "$host" 2>/dev/null; host=""; }
start_app() {
    G_MESSAGES_DEBUG=lumeran env "$@" "$app" >"$work/app.out" 2>"$work/app.err" &
    pid=$!
    wait_for 60 pages_loaded "$work/app.out"
}
quit_app() { pick "종료" && wait "$pid"; }
stop_app() { kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; pid=""; }
# The host lists the item of the running copy, and the item's Id is the
# application's identifier.
listed() {
    local bus
    bus="$(tray_name)" || return 1
    grep -qxF "$bus/org/ayatana/NotificationItem/app_lumeran_desktop" "$items" 2>/dev/null &&
        [ "$(gdbus call --session --dest "$bus" --object-path /org/ayatana/NotificationItem/app_lumeran_desktop \
             --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem Id)" = "(<'app.lumeran.desktop'>,)" ]
}
# What GTK, GLib and the libraries under them wrote to standard error.
complaints() { grep -E "CRITICAL|WARNING|Gtk-Message|-ERROR" "$work/app.err"; }
clean_stderr() { ! complaints; }

# --- Starts against a host ----------------------------------------------------
start_host
shown=0
for n in $(seq "$starts"); do
    start_app && wait_for 10 listed && shown=$((shown + 1))
    if [ "$n" -eq 1 ]; then
        # The first start goes through the pop-up and the settings window to
        # the quit; its standard error must stay empty of complaints.
        check "the pop-up opens from the tray" pick "직접 입력해서 고치기"
        check "the pop-up shows" wait_for 10 is_viewable "루메란"
        # A pick over D-Bus carries no user time, so a window manager that
        # keeps new windows from taking focus (xfwm4) may leave the pop-up
        # unfocused: it is activated as a click into it would.
        xdotool windowactivate --sync "$(window_of "루메란")" 2>/dev/null
        xdotool key Escape
        check "Escape hides the pop-up" wait_for 10 is_hidden "루메란"
        check "the settings window opens from the tray" pick "설정…"
        check "the settings window shows" wait_for 10 is_viewable "루메란 설정"
        check "quitting from the tray exits with 0" quit_app
        check "start, pop-up, settings and quit: nothing on standard error" clean_stderr
        complaints | head -5
    else
        quit_app
        clean_stderr || { echo "start $n:"; complaints | head -5; }
    fi
done
echo "the host listed the item in $shown of $starts starts"
check "every start is listed by the host" test "$shown" -eq "$starts"
stop_host

# --- Hosts that are not ready -------------------------------------------------
# Name, then what happens around the start.
host_cases=(
    "the first registration refused|refused"
    "the host restarted|restarted"
    "the host started after the application|late"
)
for row in "${host_cases[@]}"; do
    IFS='|' read -r name kind <<<"$row"
    case "$kind" in
    refused) start_host 1 && start_app ;;
    restarted) start_host && start_app && wait_for 10 listed && stop_host && sleep 1 && start_host ;;
    late) start_app && sleep 3 && start_host ;;
    esac
    check "$name: the host lists the item" wait_for 30 listed
    stop_app
    stop_host
done

# --- The XEmbed tray ----------------------------------------------------------
# The icon's window inside the tray, once the tray has embedded it.
icon_window() { xdotool search --classname '^app\.lumeran\.desktop$' 2>/dev/null | while read -r id; do
    xwininfo -id "$id" | grep -q IsViewable && echo "$id"; done | head -1; }
embedded() { [ -n "$(icon_window)" ]; }
not_embedded() { ! embedded; }
start_tray() {  # height in pixels, panel colour
    trayer --edge top --align left --widthtype request --height "$1" --heighttype pixel --tint "0x$2" \
        --transparent true --alpha 0 --SetDockType true >/dev/null 2>&1 &
    tray=$!
}
stop_tray() { kill "$tray" 2>/dev/null; wait "$tray" 2>/dev/null; tray=""; }
# Compares the icon as the tray shows it with the file drawn for the size
# the tray gave it (its window's width or height): the same pixels on the
# panel's colour, so nothing was scaled; and enough of them stand out from
# the panel.
icon_as_drawn() {  # name, scale
    local name="$1" scale="$2" id geometry w h x y
    id="$(icon_window)"
    [ -n "$id" ] || { echo "$name: no icon window"; return 1; }
    geometry="$(xwininfo -id "$id" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
                                          /Width:/ {w=$2} /Height:/ {h=$2} END {print w" "h" "x" "y}')"
    read -r w h x y <<<"$geometry"
    import -window root -crop "${w}x${h}+${x}+${y}" +repage "$work/shown.png"
    cp "$work/shown.png" "$shots/tray-$name.png"
    local panel
    panel="$(convert "$work/shown.png" -format '%[pixel:p{0,0}]' info:)"
    # The icon lies centred in its window; an odd leftover may put it a
    # pixel either way.
    local best="" drawn="" size file dx dy off folder
    for size in $((w / scale)) $((h / scale)); do
        folder="${size}x${size}"
        [ "$scale" -gt 1 ] && folder="$folder@$scale"
        file="$icons/$folder/status/lumeran-tray.png"
        [ -e "$file" ] || continue
        for dx in 0 1 -1; do
            for dy in 0 1 -1; do
                convert -size "${w}x${h}" "xc:$panel" "$file" -gravity center -geometry "+$dx+$dy" -composite \
                    "$work/expected.png"
                off="$(compare -metric AE -fuzz 12% "$work/shown.png" "$work/expected.png" null: 2>&1)"
                off="${off%%.*}"
                if [ -z "$best" ] || [ "$off" -lt "$best" ]; then best="$off" drawn="$folder"; fi
            done
        done
    done
    [ -n "$best" ] || { echo "$name: no drawing for a ${w}x${h} window"; return 1; }
    local standing
    standing="$(convert "$work/shown.png" -colorspace gray -fx "abs(u - p{0,0}) > 0.5 ? 1 : 0" -format '%[fx:mean]' info:)"
    echo "$name: ${w}x${h} window, $best pixels off the $drawn drawing, $standing of it standing out"
    [ "$best" -le $((w * h / 50)) ] && awk -v s="$standing" 'BEGIN { exit !(s > 0.1) }'
}

# Panel height (the icon gets two pixels less), the panel's colour.
xembed_cases=("18|202020" "18|f0f0f0" "24|202020" "26|f0f0f0" "34|202020" "50|202020" "50|f0f0f0")
check "with no host, the application starts" start_app
for row in "${xembed_cases[@]}"; do
    IFS='|' read -r height colour <<<"$row"
    start_tray "$height" "$colour"
    name="panel-$height-on-$colour"
    check "XEmbed, a $height px panel in #$colour: the icon is embedded" wait_for 20 embedded
    sleep 1
    check "XEmbed, a $height px panel in #$colour: shown as drawn and readable" icon_as_drawn "$name" 1
    stop_tray
    wait_for 10 not_embedded
done
check "XEmbed: nothing on standard error" clean_stderr
complaints | head -5
stop_app

# At scale 2 the tray's 48 device pixels are 24 logical ones.
start_tray 50 202020
check "XEmbed at scale 2: the application starts" start_app GDK_SCALE=2
check "XEmbed at scale 2: the icon is embedded" wait_for 20 embedded
sleep 1
check "XEmbed at scale 2: shown as drawn for scale 2" icon_as_drawn "panel-50-on-202020-at-scale-2" 2
visible_windows() { xdotool search --all --pid "$pid" --onlyvisible 2>/dev/null | wc -l; }
before="$(visible_windows)"
xdotool mousemove --window "$(icon_window)" 10 10 click 1
check "XEmbed: a click on the icon opens the menu" wait_for 5 test "$(visible_windows)" -gt "$before"
sleep 0.5
import -window root "$shots/tray-xembed-menu.png"
xdotool key Escape
stop_app
stop_tray

echo "tray tests: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
