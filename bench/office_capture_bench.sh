#!/usr/bin/env bash
# Captures in LibreOffice, run under tests/desktop/with_display.sh: a sheet
# (on a cell, and in a cell being edited), a text document of about 100
# pages and a presentation of 100 slides. For each, ROUNDS times: press the
# shortcut, read the capture's diagnostics line, close the pop-up, then time
# how long the application takes to answer a copy key of the user's (the
# clipboard changing). Prints per case the capture's paths and times, the
# answer times and how many answers came within 1 s.
# Arguments: the application's executable; ROUNDS in the environment
# (default 10).
set -uo pipefail
app="$1"
rounds="${ROUNDS:-10}"
here="$(cd "$(dirname "$0")/../tests/desktop" && pwd)"
work="$(mktemp -d)"
pid=""
owner=""
trap 'kill $pid $owner 2>/dev/null; rm -rf "$work"' EXIT
export LANG=C.UTF-8 LC_ALL=C.UTF-8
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
now_ms() { echo $(($(date +%s%N) / 1000000)); }

# The documents.
python3 - "$work" <<'EOF'
import sys
work = sys.argv[1]
with open(f"{work}/sheet.csv", "w", encoding="utf-8") as out:
    for row in range(2000):
        out.write(",".join(f"자료 {row} {col}" for col in range(20)) + "\n")
with open(f"{work}/pages.txt", "w", encoding="utf-8") as out:
    for paragraph in range(1500):
        out.write(f"paragraph {paragraph}: 자료 확인 부탁드려요, " + "more words to fill the page " * 8 + "\n")
slides = "".join(
    f'<draw:page draw:name="s{i}" draw:master-page-name="Default"><draw:frame svg:x="2cm" svg:y="2cm" '
    f'svg:width="20cm" svg:height="10cm"><draw:text-box><text:p>slide {i} first line</text:p>'
    f"<text:p>자료 확인 부탁드려요 {i}</text:p></draw:text-box></draw:frame></draw:page>"
    for i in range(1, 101))
with open(f"{work}/deck.fodp", "w", encoding="utf-8") as out:
    out.write(
        '<?xml version="1.0" encoding="UTF-8"?><office:document '
        'xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
        'xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" '
        'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
        'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
        'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
        'xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" office:version="1.2" '
        'office:mimetype="application/vnd.oasis.opendocument.presentation"><office:automatic-styles>'
        '<style:page-layout style:name="PM1"><style:page-layout-properties fo:page-width="28cm" '
        'fo:page-height="15.75cm"/></style:page-layout></office:automatic-styles><office:master-styles>'
        '<style:master-page style:name="Default" style:page-layout-name="PM1"/></office:master-styles>'
        f"<office:body><office:presentation>{slides}</office:presentation></office:body></office:document>")
EOF

# How long the application takes to answer Control+C: the clipboard changes.
answer_ms() {  # the window
    printf 'mark' | xclip -selection clipboard -i
    xdotool windowactivate --sync "$1" >/dev/null 2>&1
    local start; start=$(now_ms)
    xdotool key ctrl+c
    # A hung application is given up on after 20 s.
    while [ $(($(now_ms) - start)) -lt 20000 ]; do
        [ "$(timeout 1 xclip -o -selection clipboard 2>/dev/null)" != mark ] && break
        sleep 0.05
    done
    echo $(($(now_ms) - start))
}
stats() {  # label, numbers
    local label="$1"; shift
    local sorted; sorted="$(printf '%s\n' "$@" | sort -n)"
    printf '%s min %s median %s max %s' "$label" "$(head -1 <<<"$sorted")" \
        "$(sed -n "$(( ($# + 1) / 2 ))p" <<<"$sorted")" "$(tail -1 <<<"$sorted")"
}

for case in calc-cell calc-editing writer-100-pages impress-100-slides; do
    case "$case" in
        calc-*) file="$work/sheet.csv"; command=(localc --infilter="CSV:44,34,76,1") ;;
        writer-*) file="$work/pages.txt"; command=(lowriter) ;;
        impress-*) file="$work/deck.fodp"; command=(soffice --impress) ;;
    esac
    name="$(basename "$file")"
    XDG_CONFIG_HOME="$work/profile" SAL_USE_VCLPLUGIN=gtk3 "${command[@]}" --norestore --nologo --nolockcheck \
        "$file" >/dev/null 2>&1 &
    wait_for 120 bash -c "xdotool search --onlyvisible --name '^$name' >/dev/null 2>&1"
    window="$(xdotool search --onlyvisible --name "^$name" 2>/dev/null | tail -1)"
    owner="$(xdotool getwindowpid "$window" 2>/dev/null)"
    sleep 3
    paths=() grabs=() answers=()
    within=0
    for round in $(seq "$rounds"); do
        xdotool windowactivate --sync "$window" >/dev/null 2>&1
        case "$case" in
            calc-cell) xdotool key ctrl+Home ;;
            calc-editing) xdotool key --delay 40 ctrl+Home F2 ctrl+shift+Left ;;
            writer-*) xdotool key --delay 40 ctrl+Home Down Down shift+End ;;
            # A double click on the second line's third word edits the text
            # box and selects the word (the window fills the screen).
            impress-*) xdotool mousemove --window "$window" 345 318 click --repeat 2 --delay 80 1 ;;
        esac
        sleep 0.5
        before=$(lines)
        xdotool key shift+super+space
        wait_for 20 bash -c "[ \"\$(grep -c 'grab: ' '$log' 2>/dev/null)\" -gt $before ]"
        line="$(grep 'grab: ' "$log" | tail -1)"
        paths+=("$(grep -o 'via=[a-z]*' <<<"$line")")
        grabs+=("$(grep -o 'ms=[0-9]*' <<<"$line" | cut -d= -f2)")
        wait_for 10 is_viewable "루메란"
        xdotool key Escape
        wait_for 10 is_hidden "루메란"
        ms=$(answer_ms "$window")
        answers+=("$ms")
        [ "$ms" -le 1000 ] && within=$((within + 1))
        case "$case" in calc-editing | impress-*) xdotool key Escape Escape ;; esac
    done
    printf '%-20s %s; %s; capture %s; answer to Control+C %s; answered within 1 s: %d of %d\n' "$case" \
        "$(printf '%s\n' "${paths[@]}" | sort | uniq -c | tr -s ' ' | tr '\n' ',')" \
        "$(top -b -n1 -p "$owner" 2>/dev/null | tail -1 | awk '{print "cpu " $9 "%"}')" \
        "$(stats ms "${grabs[@]}")" "$(stats ms "${answers[@]}")" "$within" "$rounds"
    kill "$owner" 2>/dev/null
    wait_for 30 bash -c "! xdotool search --name '^$name' >/dev/null 2>&1"
    owner=""
done
