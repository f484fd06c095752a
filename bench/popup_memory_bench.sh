#!/usr/bin/env bash
# The memory the pop-up keeps after use: the idle PSS of the application's
# process tree 6 s after start (invite code stored, both windows hidden),
# then ROUNDS rewrites of a 2,000-character text captured from an editor
# through the pop-up against the stand-in service, each closed with Escape,
# and the idle PSS again 10 s after the last. A figure to read, not a test.
#
#   tests/desktop/with_display.sh bench/popup_memory_bench.sh build/lumeran [ROUNDS] [LENGTH]
set -uo pipefail
app="$1"
rounds="${2:-50}"
length="${3:-2000}"
here="$(cd "$(dirname "$0")" && pwd)"
tests="$here/../tests/desktop"
work="$(mktemp -d)"
pid="" service="" editor=""
trap 'kill $pid $service $editor 2>/dev/null; rm -rf "$work"' EXIT
source "$tests/desktop.sh"
private_session "$work"
data="$HOME/.local/share/app.lumeran.desktop"
mkdir -p "$data"
printf '{"inviteCode":"bench-code"}' >"$data/settings.json"
python3 "$here/rewrite_pair.py" "$length" 0.15 "$work/note.txt" "$work/answer.txt"
python3 "$tests/rewrite_service.py" "$work/port" "$work/request" "$work/log" "$work/answer.txt" &
service=$!
wait_for 20 test -s "$work/port"
LUMERAN_SERVER_URL="http://127.0.0.1:$(cat "$work/port")" G_MESSAGES_DEBUG=lumeran "$app" >"$work/app.out" 2>&1 &
pid=$!
started=$(date +%s.%N)
wait_for 60 pages_loaded "$work/app.out" || { echo "the pages never loaded"; exit 1; }
sleep "$(awk -v s="$started" -v now="$(date +%s.%N)" 'BEGIN { d = 6 - (now - s); print (d > 0 ? d : 0) }')"
python3 "$here/tree_pss.py" "$pid" >"$work/before.txt"
mousepad "$work/note.txt" >/dev/null 2>&1 &
editor=$!
wait_for 30 is_viewable "$work/note.txt - Mousepad" || { echo "the editor did not start"; exit 1; }
done_rounds=0
for round in $(seq "$rounds"); do
    ends=$(grep -c '^end ' "$work/log" 2>/dev/null)
    xdotool windowactivate --sync "$(window_of "$work/note.txt - Mousepad")" 2>/dev/null
    sleep 0.2
    xdotool key ctrl+a
    sleep 0.2
    xdotool key shift+super+space
    wait_for 10 is_viewable "루메란" || continue
    wait_for 30 bash -c "[ \$(grep -c '^end ' '$work/log') -gt ${ends:-0} ]" || continue
    # The marks of the result are drawn before the pop-up closes.
    sleep 1
    xdotool key Escape
    wait_for 10 is_hidden "루메란" && done_rounds=$((done_rounds + 1))
done
kill "$editor" 2>/dev/null
wait "$editor" 2>/dev/null
editor=""
sleep 10
python3 "$here/tree_pss.py" "$pid" >"$work/after.txt"
before=$(head -1 "$work/before.txt")
after=$(head -1 "$work/after.txt")
echo "idle PSS of the process tree 6 s after start: $before MiB"
sed 1d "$work/before.txt"
echo "the same 10 s after $done_rounds of $rounds rewrites of $length characters: $after MiB"
sed 1d "$work/after.txt"
awk -v b="$before" -v a="$after" 'BEGIN { printf "after / before: %.2f\n", a / b }'
