#!/usr/bin/env bash
# Time from the tray pick that opens the pop-up to the first frame on the
# screen that shows the new opening's content, and from its map to that
# frame, whose floor is one frame (16.7 ms): the first opening after start
# and later ones, each after a rewrite of the round before; how many
# openings showed a black capture; then the same from the shortcut pressed
# in a real editor (the accessibility path), to the first frame of the
# pop-up. The captures are less than a millisecond apart.
#
#   tests/desktop/with_display.sh bench/first_frame_bench.sh build/lumeran build/frame_watch [ROUNDS]
#   (LUMERAN_COMPOSITOR=none in front for a desktop without a compositor)
set -uo pipefail
app="$1"
watch="$2"
rounds="${3:-10}"
here="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
service=""
pid=""
editor=""
trap 'kill $pid $service $editor 2>/dev/null; rm -rf "$work"' EXIT
source "$here/tests/desktop/desktop.sh"
private_session "$work"
mkdir -p "$HOME/.local/share/app.lumeran.desktop"
printf '{"inviteCode":"bench-code"}' >"$HOME/.local/share/app.lumeran.desktop/settings.json"
start_service "$work/request"
LUMERAN_SERVER_URL="http://127.0.0.1:$(cat "$work/port")" G_MESSAGES_DEBUG=lumeran "$app" >"$work/app.out" 2>&1 &
pid=$!
wait_for 60 pages_loaded "$work/app.out" || { echo "the pages never loaded"; exit 1; }
wait_for 20 quietly tray_name || { echo "no tray menu"; exit 1; }
wait_for 20 grep -q "page of popup painted" "$work/app.out"
sleep 0.5
bus="$(tray_name)"
item="$(menu_item_id "$bus" "직접 입력해서 고치기")"
open_popup=(gdbus call --session --dest "$bus" --object-path "$menu_path"
            --method com.canonical.dbusmenu.Event -- "$item" clicked '<int32 0>' 0)
xdotool mousemove 300 200
times=()
after_map=()
maps=()
black=0
for round in $(seq 0 "$rounds"); do
    "$watch" 루메란 312 212 1500 - "$work/look.ppm" -- "${open_popup[@]}" >"$work/round.txt"
    times+=("$(sed -n 's/^first frame with the new content: \(.*\) ms$/\1/p' "$work/round.txt")")
    after_map+=("$(sed -n 's/^map to the first frame with the new content: \(.*\) ms$/\1/p' "$work/round.txt")")
    maps+=("$(sed -n 's/.*mapped at \([-0-9.]*\) ms.*/\1/p' "$work/round.txt")")
    grep -q "^shown [0-9]*, black 0," "$work/round.txt" || black=$((black + 1))
    grep -E "^shown" "$work/round.txt" | sed "s/^/round $round: /"
    xdotool type --delay 10 "round $round"
    xdotool key Return
    sleep 1.5
    xdotool key Escape
    wait_for 10 is_hidden "루메란"
    sleep 0.3
done
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
summary() {  # what, the floor in ms, then the figures
    local what="$1" floor="$2"; shift 2
    printf '%s\n' "$@" | sort -n | awk -v what="$what" -v f="$floor" '{ v[NR] = $1 } END {
        m = v[int((NR + 1) / 2)]
        printf "%s (%d): median %.1f ms (%.1f to %.1f), floor %.1f ms, ratio %.2f\n", what, NR, m, v[1], v[NR], f, m / f }'
}

# The shortcut in an editor, with a text selected: the accessibility path.
printf '고칠 문장입니다' >"$work/note.txt"
mousepad "$work/note.txt" >/dev/null 2>&1 &
editor=$!
wait_for 30 is_viewable "$work/note.txt - Mousepad"
press=() press_map=() press_mapped=()
for round in $(seq "$rounds"); do
    xdotool windowactivate --sync "$(window_of "$work/note.txt - Mousepad")" 2>/dev/null
    sleep 0.3
    xdotool key ctrl+a
    sleep 0.3
    xdotool mousemove 300 200
    "$watch" 루메란 312 212 1000 - "$work/look.ppm" -- xdotool key shift+super+space >"$work/round.txt"
    read -r mapped shown < <(sed -n 's/.*mapped at \([-0-9.]*\) ms, first shown at \([-0-9.]*\) ms.*/\1 \2/p' "$work/round.txt")
    press+=("$shown")
    press_mapped+=("$mapped")
    press_map+=("$(awk -v a="$mapped" -v b="$shown" 'BEGIN { print b - a }')")
    xdotool key Escape
    wait_for 10 is_hidden "루메란"
    sleep 1.5
done
kill "$editor" 2>/dev/null

echo "compositor: ${LUMERAN_COMPOSITOR:-xcompmgr}"
echo "first opening after start: ${times[0]} ms from the tray pick, ${after_map[0]} ms from the map, to the first frame with the new content"
# From the pick or the press, the floor is the median time to the map plus one frame.
summary "later openings, tray pick to the first frame with the new content" \
    "$(awk -v m="$(median "${maps[@]:1}")" 'BEGIN { print m + 16.7 }')" "${times[@]:1}"
summary "later openings, map to the first frame with the new content" 16.7 "${after_map[@]:1}"
echo "openings with a black capture: $black of ${#times[@]}, floor 0"
summary "shortcut in mousepad to the pop-up's first frame" \
    "$(awk -v m="$(median "${press_mapped[@]}")" 'BEGIN { print m + 16.7 }')" "${press[@]}"
summary "shortcut in mousepad, map to the pop-up's first frame" 16.7 "${press_map[@]}"
