#!/usr/bin/env bash
# Time from the tray pick that opens the pop-up to the first frame on the
# screen that shows the new opening's content: the first opening after
# start and later ones, each after a rewrite of the round before.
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
trap 'kill $pid $service 2>/dev/null; rm -rf "$work"' EXIT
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
for round in $(seq 0 "$rounds"); do
    "$watch" 루메란 312 212 1500 - "$work/look.ppm" -- "${open_popup[@]}" >"$work/round.txt"
    times+=("$(sed -n 's/^first frame with the new content: \(.*\) ms$/\1/p' "$work/round.txt")")
    grep -E "^shown" "$work/round.txt" | sed "s/^/round $round: /"
    xdotool type --delay 10 "round $round"
    xdotool key Return
    sleep 1.5
    xdotool key Escape
    wait_for 10 is_hidden "루메란"
    sleep 0.3
done
echo "compositor: ${LUMERAN_COMPOSITOR:-xcompmgr}"
echo "first opening after start: ${times[0]} ms to the first frame with the new content"
printf '%s\n' "${times[@]:1}" | sort -n | awk '{ v[NR] = $1 } END {
    printf "later openings (%d): median %.1f ms, fastest %.1f ms, slowest %.1f ms\n", NR, v[int((NR + 1) / 2)], v[1], v[NR] }'
