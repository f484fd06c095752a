#!/usr/bin/env bash
# What the screen shows when the pop-up opens, watched in bursts of captures
# of the root window less than a millisecond apart from the tray pick on: the
# first opening after start and later ones, each after a finished rewrite.
# No capture after the map may show the window black, blank or half drawn,
# at another place than by the pointer, or with the last round's result: the
# first visible frame is already the new opening's settled look. Run on the
# display that with_display.sh set up, with or without its compositor.
#
#   first_frame_test.sh APP FRAME_WATCH SCREENSHOTS [LATER_OPENINGS]
#
# LATER_OPENINGS (10 unless given) more openings follow the four placed ones.
set -uo pipefail
app="$1"
watch="$2"
shots="$3"
later="${4:-10}"
mkdir -p "$shots"
work="$(mktemp -d)"
service=""
pid=""
backdrop=""
trap 'kill $pid $service $backdrop 2>/dev/null; rm -rf "$work"' EXIT
source "$(dirname "$0")/desktop.sh"
private_session "$work"
mkdir -p "$HOME/.local/share/app.lumeran.desktop"
printf '{"inviteCode":"test-code"}' >"$HOME/.local/share/app.lumeran.desktop/settings.json"
suffix="${LUMERAN_COMPOSITOR:-xcompmgr}"

# A backdrop of a colour the card has nowhere, so that the pop-up's corners
# show what lies below them and a blank card differs from the backdrop.
backdrop_colour=4070A0
xmessage -geometry 1280x800+0+0 -bg "#$backdrop_colour" -fg "#$backdrop_colour" -title backdrop " " &
backdrop=$!
wait_for 10 is_viewable backdrop
start_service "$work/request"
LUMERAN_SERVER_URL="http://127.0.0.1:$(cat "$work/port")" G_MESSAGES_DEBUG=lumeran "$app" >"$work/app.out" 2>"$work/app.err" &
pid=$!
check "the pages load" wait_for 60 pages_loaded "$work/app.out"
check "the tray menu is on the bus" wait_for 20 quietly tray_name
check "the pop-up's page is painted once at start" wait_for 20 grep -q "page of popup painted" "$work/app.out"
check "the pop-up is hidden again after that" wait_for 10 is_hidden "루메란"

# The tray item's pick as one D-Bus call, so the burst starts with it.
bus="$(tray_name)"
item="$(menu_item_id "$bus" "직접 입력해서 고치기")"
open_popup=(gdbus call --session --dest "$bus" --object-path "$menu_path"
            --method com.canonical.dbusmenu.Event -- "$item" clicked '<int32 0>' 0)

# name, pointer x, pointer y, where the pop-up's top-left corner belongs on
# the 1280 × 800 screen: right of and below the pointer, above it near the
# bottom, shifted left near the right edge; then the later openings by the
# first place.
rounds=(
    "first 300 200 312 212"
    "below 640 120 652 132"
    "above 100 700 112 388"
    "right 1250 780 820 468"
)
for i in $(seq "$later"); do rounds+=("later-$i 300 200 312 212"); done
previous=-
black_rounds=0
for row in "${rounds[@]}"; do
    read -r name px py x y <<<"$row"
    xdotool mousemove "$px" "$py"
    "$watch" 루메란 "$x" "$y" 1500 "$previous" "$work/$name.ppm" -- "${open_popup[@]}" >"$work/$name.txt"
    status=$?
    tail -5 "$work/$name.txt" | head -2
    grep -q "^shown [0-9]*, black 0," "$work/$name.txt" || black_rounds=$((black_rounds + 1))
    check "$name opening: every capture after the map in place" grep -q "misplaced 0," "$work/$name.txt"
    check "$name opening: never the last round's result" grep -q "earlier content 0," "$work/$name.txt"
    check "$name opening: never black" grep -q "^shown [0-9]*, black 0," "$work/$name.txt"
    check "$name opening: never blank or half drawn" grep -q "unsettled 0$" "$work/$name.txt"
    check "$name opening: the first frame shown is the new content" test "$status" -eq 0
    check "$name opening shows the pop-up" is_viewable "루메란"
    if [ "$name" = first ]; then
        import -window root "$shots/first-opening-$suffix.png"
        # The card's rounded corner: outside it the backdrop shows through,
        # with a compositing manager or without one.
        check "the pop-up's corner shows the backdrop" \
            test "$(convert "$shots/first-opening-$suffix.png" -crop "1x1+$((x + 1))+$((y + 1))" -format '%[hex:p{0,0}]' info:)" = "$backdrop_colour"
    fi
    # A finished rewrite, so the next opening follows a round with a result.
    : >"$work/request"
    xdotool type --delay 20 "$name round"
    xdotool key Return
    check "$name round's rewrite is sent" wait_for 20 test -s "$work/request"
    sleep 1.5
    # The result as the screen shows it, the picture the next opening must not show.
    "$watch" 루메란 "$x" "$y" 30 - "$work/result.ppm" -- true >/dev/null
    previous="$work/result.ppm"
    [ "$name" = below ] && import -window root "$shots/result-$suffix.png"
    xdotool key Escape
    check "$name round's Escape hides the pop-up" wait_for 10 is_hidden "루메란"
done
echo "openings with a black capture: $black_rounds of ${#rounds[@]}"
import -window root "$shots/after-$suffix.png"
"${open_popup[@]}" >/dev/null
wait_for 10 is_viewable "루메란"
sleep 0.5
import -window root "$shots/later-opening-$suffix.png"

kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
pid=""
echo "first frame tests: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
