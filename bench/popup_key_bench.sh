#!/usr/bin/env bash
# How fast the pop-up answers a key right after a long rewrite has finished:
# a text (8,000 characters unless given) is captured from an editor, the
# stand-in service streams back a rewrite of it with a share of its
# characters changed (15 % unless given; the cost of the highlighting grows
# with it), and a while after the answer's end (100 ms unless given)
# Escape is pressed (XTest). Prints, per
# round and as the median, the time from the answer's end and from the key
# press to the pop-up being hidden. A figure to read, not a test.
#
#   tests/desktop/with_display.sh bench/popup_key_bench.sh build/lumeran [rounds] [share] [length] [delay ms]
set -uo pipefail
app="$1"
rounds="${2:-3}"
share="${3:-0.15}"
length="${4:-8000}"
# How long after the answer's end the key is pressed: the marks are being
# drawn about jsdiff's own time after it (see jsc_diff_bench).
delay_ms="${5:-100}"
here="$(cd "$(dirname "$0")" && pwd)"
tests="$here/../tests/desktop"
work="$(mktemp -d)"
pid="" service="" editor=""
trap 'kill $pid $service $editor 2>/dev/null; rm -rf "$work"' EXIT
source "$tests/desktop.sh"

python3 "$here/rewrite_pair.py" "$length" "$share" "$work/source.txt" "$work/answer.txt"

data="$HOME/.local/share/app.lumeran.desktop"
mkdir -p "$data"
printf '{"inviteCode":"bench-code"}' >"$data/settings.json"
python3 "$tests/rewrite_service.py" "$work/port" "$work/request" "$work/log" "$work/answer.txt" &
service=$!
wait_for 20 test -s "$work/port"
LUMERAN_SERVER_URL="http://127.0.0.1:$(cat "$work/port")" "$app" >"$work/app.out" 2>&1 &
pid=$!
sleep 1
wait_for 20 quietly tray_name || { echo "the application did not start"; exit 1; }
sleep 2
cp "$work/source.txt" "$work/note.txt"
mousepad "$work/note.txt" >/dev/null 2>&1 &
editor=$!
wait_for 30 is_viewable "$work/note.txt - Mousepad" || { echo "the editor did not start"; exit 1; }
sleep 1

now() { date +%s.%N; }
ms() { awk "BEGIN { printf \"%.0f\", ($1 - $2) * 1000 }"; }  # from, to
ends() { grep -c '^end ' "$work/log" 2>/dev/null || echo 0; }
results=()
for round in $(seq "$rounds"); do
    done_before=$(ends)
    xdotool windowactivate --sync "$(window_of "$work/note.txt - Mousepad")" 2>/dev/null
    sleep 0.3
    xdotool key ctrl+a
    sleep 0.3
    xdotool key shift+super+space
    wait_for 10 is_viewable "루메란" || { echo "round $round: no pop-up"; continue; }
    popup=""
    for id in $(windows_of "루메란"); do xwininfo -id "$id" | grep -q IsViewable && popup=$id; done
    wait_for 30 bash -c "[ \$(grep -c '^end ' '$work/log') -gt $done_before ]" || { echo "round $round: no answer"; continue; }
    end=$(grep '^end ' "$work/log" | tail -1 | cut -d' ' -f2)
    # The answer's end has reached the page and the highlighting has begun.
    sleep "$(awk -v d="$delay_ms" 'BEGIN { print d / 1000 }')"
    key=$(now)
    xdotool key Escape
    # One process per look, so that the looking costs little of the figure.
    until xwininfo -id "$popup" | grep -q IsUnMapped; do
        [ "$(ms "$(now)" "$key")" -gt 30000 ] && break
    done
    hidden=$(now)
    printf 'round %d: answer end to hidden %5d ms, key to hidden %5d ms\n' "$round" \
        "$(ms "$hidden" "$end")" "$(ms "$hidden" "$key")"
    results+=("$(ms "$hidden" "$key")")
    # Whatever the page still computes finishes before the next round.
    sleep 10
done
[ "${#results[@]}" -gt 0 ] || exit 1
median=$(printf '%s\n' "${results[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
printf 'source %d characters, answer %d characters (%s of the characters changed) in %d pieces\n' \
    "$(python3 -c "print(len(open('$work/source.txt').read()))")" \
    "$(python3 -c "print(len(open('$work/answer.txt').read()))")" "$share" \
    "$(python3 -c "t=open('$work/answer.txt').read(); print((len(t)+399)//400)")"
printf 'Escape %d ms after the answer end, to the pop-up hidden: median %.0f ms over %d rounds\n' "$delay_ms" "$median" "${#results[@]}"
