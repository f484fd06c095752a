#!/usr/bin/env bash
# Every figure of the pop-up's speed and memory in one run, each beside its
# floor and the ratio: the first frame from the tray pick and from the
# shortcut in an editor, with a compositing manager and without one; the
# highlighting from the answer's end to the marks on the screen; Escape
# while the marks of long rewrites are drawn; the idle memory next to a bare
# web-view program; the memory after 50 rewrites. Each part runs on an X
# server of its own. Figures to read, not a test; the machine's other work
# shows in them, so read them as ratios.
#
#   bench/popup_figures.sh BUILD_DIR [ROUNDS]
set -uo pipefail
build="$(cd "$1" && pwd)"
rounds="${2:-10}"
here="$(cd "$(dirname "$0")" && pwd)"
display="$here/../tests/desktop/with_display.sh"
app="$build/lumeran"
quiet() { grep -v -i -e dbus -e 'spi' -e '^round' -e 'X connection'; }

echo "== first frame, with xcompmgr"
"$display" "$here/first_frame_bench.sh" "$app" "$build/frame_watch" "$rounds" 2>&1 | quiet
echo "== first frame, without a compositing manager"
LUMERAN_COMPOSITOR=none "$display" "$here/first_frame_bench.sh" "$app" "$build/frame_watch" "$rounds" 2>&1 | quiet
echo "== answer's end to the marks on the screen"
"$display" "$here/highlight_bench.sh" "$app" "$build/frame_watch" "$build/jsc_diff_bench" 2>&1 | quiet
echo "== Escape while the marks are drawn (pressed jsdiff's own time after the answer's end)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for length in 8000 10000 30000; do
    python3 "$here/rewrite_pair.py" "$length" 0.15 "$work/source.txt" "$work/answer.txt"
    floor=$("$display" "$build/jsc_diff_bench" "$here/../pages/node_modules/diff/dist/diff.min.js" \
        "$work/source.txt" "$work/answer.txt" 3 2>/dev/null | sed -n 's/.*median \([0-9.]*\) ms.*/\1/p')
    printf '%s characters: ' "$length"
    "$display" "$here/popup_key_bench.sh" "$app" 3 0.15 "$length" "${floor%.*}" 2>&1 | grep '^Escape' |
        awk '{ print $0 ", floor 50 ms" }'
done
echo "== idle memory and start"
"$display" "$build/startup_bench" "$app" 5 2>&1 | quiet
echo "== memory after 50 rewrites of 2,000 characters"
"$display" "$here/popup_memory_bench.sh" "$app" 50 2>&1 | quiet
