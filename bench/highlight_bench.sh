#!/usr/bin/env bash
# From the end of a rewrite's answer to its marks on the screen, next to the
# floor: jsdiff's character difference of the same pair run alone by
# JavaScriptCore (jsc_diff_bench) plus two frames. A text is captured from
# an editor with the shortcut (the accessibility path), the stand-in service
# streams the rewrite in pieces of 400 characters, and the screen is watched
# until the green of the marks appears. Figures to read, not a test.
#
#   tests/desktop/with_display.sh bench/highlight_bench.sh build/lumeran build/frame_watch build/jsc_diff_bench \
#       [LENGTHS] [SHARES]
set -uo pipefail
app="$1"
watch="$2"
floor_bench="$3"
lengths="${4:-200 1000 2000 8000}"
shares="${5:-0.15 0.60}"
here="$(cd "$(dirname "$0")" && pwd)"
tests="$here/../tests/desktop"
diff_js="$here/../pages/node_modules/diff/dist/diff.min.js"
work="$(mktemp -d)"
pid="" service="" editor=""
trap 'kill $pid $service $editor 2>/dev/null; rm -rf "$work"' EXIT
source "$tests/desktop.sh"
private_session "$work"
data="$HOME/.local/share/app.lumeran.desktop"
mkdir -p "$data"
printf '{"inviteCode":"bench-code"}' >"$data/settings.json"
: >"$work/answer.txt"
python3 "$tests/rewrite_service.py" "$work/port" "$work/request" "$work/log" "$work/answer.txt" &
service=$!
wait_for 20 test -s "$work/port"
LUMERAN_SERVER_URL="http://127.0.0.1:$(cat "$work/port")" G_MESSAGES_DEBUG=lumeran "$app" >"$work/app.out" 2>&1 &
pid=$!
wait_for 60 pages_loaded "$work/app.out" || { echo "the pages never loaded"; exit 1; }
wait_for 20 grep -q "page of popup painted" "$work/app.out"
sleep 1

printf '%-7s %-6s %14s %18s %16s %7s\n' length share "end → marks" "diffChars (JSC)" "floor (+2 frames)" ratio
for length in $lengths; do
    for share in $shares; do
        python3 "$here/rewrite_pair.py" "$length" "$share" "$work/note.txt" "$work/answer.txt"
        jsc=$("$floor_bench" "$diff_js" "$work/note.txt" "$work/answer.txt" 5 | sed -n 's/.*median \([0-9.]*\) ms.*/\1/p')
        if [ -n "$editor" ]; then kill "$editor" 2>/dev/null; wait "$editor" 2>/dev/null; fi
        mousepad "$work/note.txt" >/dev/null 2>&1 &
        editor=$!
        wait_for 30 is_viewable "$work/note.txt - Mousepad" || { echo "the editor did not start"; exit 1; }
        xdotool windowactivate --sync "$(window_of "$work/note.txt - Mousepad")" 2>/dev/null
        sleep 0.5
        xdotool key ctrl+a
        sleep 0.3
        xdotool mousemove 300 200
        ends=$(grep -c '^end ' "$work/log" 2>/dev/null)
        # The whole stream, then room for three times the floor.
        burst=$(awk -v n="$length" -v f="$jsc" 'BEGIN { printf "%d", (n / 400 + 1) * 200 + 3 * f + 2000 }')
        FRAME_WATCH_EVERY_MS=2 "$watch" 루메란 312 212 "$burst" - "$work/look.ppm" -- \
            xdotool key shift+super+space >"$work/watch.txt"
        end=$(grep '^end ' "$work/log" | tail -1 | cut -d' ' -f2)
        [ "$(grep -c '^end ' "$work/log")" -gt "${ends:-0}" ] || end=""
        read -r started marks < <(sed -n 's/^burst started at \([0-9.]*\) s.*first marks at \([-0-9.]*\) ms$/\1 \2/p' "$work/watch.txt")
        if [ -z "$end" ] || [ "${marks%%.*}" = -1 ]; then
            printf '%-7s %-6s %14s\n' "$length" "$share" "no marks seen"
        else
            awk -v n="$length" -v s="$share" -v st="$started" -v m="$marks" -v e="$end" -v f="$jsc" 'BEGIN {
                t = (st + m / 1000 - e) * 1000
                printf "%-7s %-6s %11.0f ms %15.0f ms %13.0f ms %7.2f\n", n, s, t, f, f + 33.3, t / (f + 33.3) }'
        fi
        xdotool key Escape
        wait_for 10 is_hidden "루메란"
        sleep 1
    done
done
