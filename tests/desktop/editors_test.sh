#!/usr/bin/env bash
# The capture and the paste-back in real applications, as a user does them,
# on the display that with_display.sh set up: select text in an editor or a
# terminal, press the shortcut (real key events through XTest), let the
# stand-in service rewrite it, press Return. Each row checks the text the
# service was sent, the path the capture took (the diagnostics line), the
# text in the application afterwards and the clipboard afterwards; in the
# terminals also that the running program got no SIGINT.
# Arguments: the application's executable, then a folder for screenshots.
set -uo pipefail
app="$1"
shots="$2"
here="$(cd "$(dirname "$0")" && pwd)"
mkdir -p "$shots"
work="$(mktemp -d)"
pid=""
service=""
client=""
trap 'kill $pid $service $client 2>/dev/null; rm -rf "$work"' EXIT
export LANG=C.UTF-8 LC_ALL=C.UTF-8
# Qt applications show themselves to AT-SPI only when asked to.
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1
source "$here/desktop.sh"
private_session "$work"
python=/usr/bin/python3
screen=""  # the text a terminal row shows, when not the default one
log="$HOME/.local/state/app.lumeran.desktop/diagnostics.log"
rewritten="안녕하세요, 고친 문장입니다."

# A desktop session starts the accessibility bus at log-in; Qt looks for it
# and does not start it itself.
gdbus call --session -t 20 --dest org.a11y.Bus --object-path /org/a11y/bus \
    --method org.a11y.Bus.GetAddress >/dev/null

mkdir -p "$HOME/.local/share/app.lumeran.desktop"
printf '{"inviteCode":"test-code"}' >"$HOME/.local/share/app.lumeran.desktop/settings.json"
# The answer is read from a file for every request, so that a row can ask
# for another one.
printf '%s' "$rewritten" >"$work/answer"
start_service "$work/request" "$work/requests" "$work/answer"
LUMERAN_SERVER_URL="http://127.0.0.1:$(cat "$work/port")" G_MESSAGES_DEBUG=lumeran "$app" >"$work/app.out" 2>"$work/app.err" &
pid=$!
check "the pages load" wait_for 60 pages_loaded "$work/app.out"
check "the tray menu is there" wait_for 20 quietly tray_name

# Helpers of one row.
visible_window_of_pid() { xdotool search --onlyvisible --pid "$1" 2>/dev/null | tail -1; }
# xdotool's --sync waits for ever for a window that never becomes active.
activate() { timeout 10 xdotool windowactivate --sync "$1" >/dev/null 2>&1; }
# Ends a row's program; one that asks something before it ends is killed.
ended() { local state; state="$(ps -o stat= -p "$1" 2>/dev/null)"; [ -z "$state" ] || [ "${state:0:1}" = Z ]; }
end_program() {  # its process
    kill "$1" 2>/dev/null
    wait_for 10 ended "$1" || kill -9 "$1" 2>/dev/null
    wait "$1" 2>/dev/null
}
is_active() { [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]; }
clipboard() { xclip -o -selection clipboard 2>/dev/null; }
# The text the service was last sent.
sent_text() { $python -c 'import json,sys; d=open(sys.argv[1],encoding="utf-8").read(); print(json.loads(d[d.index("{"):])["text"], end="")' "$work/request" 2>/dev/null; }
lines_of() { local n; n=$(grep -c "$1" "$log" 2>/dev/null); echo "${n:-0}"; }
grab_lines() { lines_of "grab: "; }
replace_lines() { lines_of "replace: "; }
last_grab() { grep "grab: " "$log" | tail -1; }
# The stand-in service logs each request's body as a line, and a line
# "end …" once the answer's end went out.
answer_ends() { local n; n=$(grep -c "^end " "$work/requests" 2>/dev/null); echo "${n:-0}"; }
all_answered() { [ "$(answer_ends)" -eq "$(grep -vc "^end " "$work/requests" 2>/dev/null)" ]; }
# Runs the command only when the row's Return started a paste-back, so that a
# row without one fails its checks of the pasted text at once.
after_paste() { [ "$pasted" = yes ] && "$@"; }
# The clipboard as the user left it: owned by xclip until someone takes it.
keep_clipboard() {
    kill $client 2>/dev/null
    printf 'kept before' | xclip -quiet -selection clipboard -i >/dev/null 2>&1 &
    client=$!
    wait_for 10 bash -c '[ "$(xclip -o -selection clipboard 2>/dev/null)" = "kept before" ]'
}
same_text() { [ "$(printf '%s' "$1")" = "$(printf '%s' "$2")" ]; }
# The toolkits put a selection on PRIMARY: the selecting command is tried
# again until it shows there (the application may still be loading).
select_until() {  # the expected selection, then the command that selects
    local expected="$1" attempt; shift
    for attempt in 1 2 3 4 5; do
        "$@"
        wait_for 3 bash -c '[ "$(xclip -o -selection primary 2>/dev/null)" = "$1" ]' bash "$expected" && return 0
    done
    return 1
}

# Quick taps of the shortcut, each closed with Escape: every one reads the
# selection through AT-SPI, although the window gets its focus back from the
# shortcut's key grab only a moment after the key goes up.
quick_taps_read_it() {  # the number of taps
    local taps="" grabs
    for _ in $(seq "$1"); do
        grabs=$(grab_lines)
        xdotool key shift+super+space
        wait_for 10 bash -c "[ \"\$(grep -c 'grab: ' '$log' 2>/dev/null)\" -gt $grabs ]" || return 1
        taps="$taps $(last_grab | grep -o 'via=[a-z]*' | cut -d= -f2)"
        wait_for 10 is_viewable "루메란"
        xdotool key Escape
        wait_for 10 is_hidden "루메란"
        activate "$window"
        wait_for 10 is_active "$window"
    done
    wait_for 10 all_answered
    echo "      quick taps:$taps"
    [ "$taps" = "$(printf ' ax%.0s' $(seq "$1"))" ]
}

# Shortcut, rewrite and Return. Sets $path to ax or copy, and $pasted to yes
# when Return started the paste-back.
capture_and_accept() {  # row name, the expected selection
    local row="$1" expected="$2" grabs replaces answers attempt
    rm -f "$work/request"
    pasted=no
    grabs=$(grab_lines)
    replaces=$(replace_lines)
    answers=$(answer_ends)
    if [ -n "${hold:-}" ]; then
        # Held down as a user may, long enough for the key to repeat.
        xdotool keydown shift+super+space
        sleep "$hold"
        xdotool keyup space keyup shift+super
    else
        xdotool key shift+super+space
    fi
    check "$row: the capture writes its line" wait_for 10 bash -c "[ \"\$(grep -c 'grab: ' '$log' 2>/dev/null)\" -gt $grabs ]"
    path="$(last_grab | grep -o 'via=[a-z]*' | cut -d= -f2)"
    echo "      $(last_grab)"
    check "$row: the pop-up shows" wait_for 10 is_viewable "루메란"
    # Nothing captured: the pop-up asks for a text, and nothing is sent.
    local limit=20
    last_grab | grep -q " chars=0 " && limit=1
    check "$row: the service gets the request" wait_for $limit test -s "$work/request"
    check "$row: the service is sent the whole selection" same_text "$(sent_text)" "$expected"
    [ "$(sent_text)" = "$expected" ] || printf '      sent: %q\n      want: %q\n' "$(sent_text)" "$expected"
    import -window root "$shots/$row-popup.png"
    # Return accepts once the answer has streamed in; before, it does
    # nothing. Once the whole answer is out, a few tries are enough: a Return
    # that then starts no paste-back fails the row at once.
    if [ -s "$work/request" ]; then
        answered() { [ "$(answer_ends)" -gt "$answers" ] && all_answered; }
        check "$row: the service sends its whole answer" wait_for 20 answered
        for attempt in 1 2 3; do
            xdotool key Return
            wait_for 2 bash -c "[ \"\$(grep -c 'replace: ' '$log' 2>/dev/null)\" -gt $replaces ]" && break
        done
    fi
    [ "$(replace_lines)" -gt "$replaces" ] && pasted=yes
    check "$row: Return pastes the rewrite back" test "$pasted" = yes
    [ "$pasted" = yes ] || echo "      Return, with the whole answer in the pop-up, started no paste-back"
    # A pop-up left open by a failed row would take the next row's keys.
    is_hidden "루메란" || xdotool key Escape
    check "$row: the pop-up hides" wait_for 10 is_hidden "루메란"
}

# An editor row: the file's text, the keys that select, the selection, the
# path, and the file's text once the rewrite is pasted and saved.
editor_row() {
    local row="$1" command="$2" keys="$3" expected="$4" want_path="$5" after="$6" editor window attempt
    local dir="$work/$row"
    mkdir -p "$dir/config" "$dir/data"
    printf 'alpha beta gamma\nsecond line here' >"$dir/file.txt"
    XDG_CONFIG_HOME="$dir/config" XDG_DATA_HOME="$dir/data" GSETTINGS_BACKEND=memory \
        $command "$dir/file.txt" >"$dir/editor.log" 2>&1 &
    editor=$!
    window=""
    wait_for 30 bash -c "xdotool search --onlyvisible --pid $editor >/dev/null 2>&1" && window="$(visible_window_of_pid $editor)"
    check "$row: the editor shows its window" test -n "$window"
    if [ -z "$window" ]; then kill $editor 2>/dev/null; return; fi
    keep_clipboard
    activate "$window"
    check "$row: the editor is in front" wait_for 10 is_active "$window"
    if [ "$primary" = yes ]; then
        check "$row: the keys select the text" select_until "$expected" xdotool key --delay 40 $keys
    else
        # Qt puts only a mouse selection on PRIMARY; it shows the window
        # once the file is loaded.
        xdotool key --delay 40 $keys
    fi
    [ "$want_path" = ax ] && check "$row: quick taps read the selection through AT-SPI" quick_taps_read_it 2
    capture_and_accept "$row" "$expected"
    check "$row: the capture took the $want_path path" test "$path" = "$want_path"
    check "$row: the clipboard is as it was" wait_for 10 bash -c '[ "$(xclip -o -selection clipboard 2>/dev/null)" = "kept before" ]'
    # Saved until the file shows the rewrite (the paste may still be landing).
    saved() {
        activate "$window"
        xdotool key ctrl+s
        sleep 0.5
        same_text "$(sed -e '$a\' "$dir/file.txt")" "$(printf '%s\n' "$after")"
    }
    check "$row: the editor holds the rewrite in place of the selection" after_paste wait_for 15 saved
    same_text "$(sed -e '$a\' "$dir/file.txt")" "$(printf '%s\n' "$after")" || { echo "      file:"; sed 's/^/        /' "$dir/file.txt"; }
    import -window root "$shots/$row-after.png"
    end_program $editor
}

# The terminal of a row with the reading program in it, its window in front
# and the user's clipboard in place. Uses the row's $row, $command and $dir
# and sets its $terminal and $window; fails when no window shows.
open_terminal() {
    mkdir -p "$dir/config"
    XDG_CONFIG_HOME="$dir/config" $command $python "$here/terminal_reader.py" "$dir/answers" "$dir/interrupts" \
        ${screen:+"$screen"} >"$dir/terminal.log" 2>&1 &
    terminal=$!
    window=""
    wait_for 30 bash -c "xdotool search --onlyvisible --pid $terminal >/dev/null 2>&1" && window="$(visible_window_of_pid $terminal)"
    check "$row: the terminal shows its window" test -n "$window"
    if [ -z "$window" ]; then kill $terminal 2>/dev/null; return 1; fi
    keep_clipboard
    activate "$window"
    check "$row: the terminal is in front" wait_for 10 is_active "$window"
}
# The end of a terminal row: no SIGINT reached the program, a picture, and
# the terminal closed.
close_terminal() {
    check "$row: the program got no SIGINT" test ! -e "$dir/interrupts"
    import -window root "$shots/$row-after.png"
    end_program $terminal
}

# A terminal row: a program runs in the terminal and reads a line; the mouse
# selects on its screen.
terminal_row() {  # row, the terminal's command (the program follows), how to select, the selection, the path
    local row="$1" command="$2" how="$3" expected="$4" want_path="$5" terminal window x0 y0 w h cw ch
    local dir="$work/$row"
    open_terminal || return
    # Cells of an 80x24 screen.
    eval "$(xdotool getwindowgeometry --shell "$window")"
    cw=$((WIDTH / 80)); ch=$((HEIGHT / 24))
    # At the middle of a cell: column, row.
    at() { echo "$(($1 * cw + cw / 2)) $(($2 * ch + ch / 2 + 2))"; }
    case "$how" in
        word)  # a double click on the first word
            select_mouse() { xdotool mousemove --window "$window" $((cw / 2 + 2)) $((ch / 2 + 2)) click --repeat 2 --delay 80 1; } ;;
        lines)  # a drag from the second word of the first line into the second line
            select_mouse() {
                xdotool mousemove --window "$window" $((cw * 6 + cw / 2)) $((ch / 2 + 2)) mousedown 1 \
                    mousemove --window "$window" $((cw * 8 + 2)) $((ch / 2 + 2)) \
                    mousemove --window "$window" $((cw * 6 + 3)) $((ch + ch / 2 + 2)) mouseup 1
            } ;;
        word:*)  # word:column:row, a double click there
            select_mouse() { xdotool mousemove --window "$window" $(at $(tr : ' ' <<<"${how#word:}")) click --repeat 2 --delay 80 1; } ;;
        line:*)  # line:row, a triple click on it
            select_mouse() { xdotool mousemove --window "$window" $(at 1 "${how#line:}") click --repeat 3 --delay 80 1; } ;;
        drag:*)  # drag:column:row:column:row, from the left half of the first cell to the right half of the last
            select_mouse() {
                local c1 r1 c2 r2
                IFS=: read -r c1 r1 c2 r2 <<<"${how#drag:}"
                xdotool mousemove --window "$window" $((c1 * cw + 2)) $((r1 * ch + ch / 2 + 2)) mousedown 1 \
                    mousemove --window "$window" $((c1 * cw + cw)) $((r1 * ch + ch / 2 + 2)) \
                    mousemove --window "$window" $((c2 * cw + cw - 2)) $((r2 * ch + ch / 2 + 2)) mouseup 1
            } ;;
    esac
    check "$row: the mouse selects the text" select_until "$expected" select_mouse
    capture_and_accept "$row" "$expected"
    check "$row: the capture took the $want_path path" test "$path" = "$want_path"
    check "$row: the clipboard is as it was" wait_for 10 bash -c '[ "$(xclip -o -selection clipboard 2>/dev/null)" = "kept before" ]'
    # The paste went to the program's input line (the clipboard is put back
    # only after it); Return hands it the line.
    activate "$window"
    wait_for 10 is_active "$window"
    xdotool key Return
    check "$row: the program reads the rewrite" after_paste wait_for 10 bash -c "grep -qxF '$rewritten' '$dir/answers'"
    # Nothing else reached it: no Return of the user's, no part of the selection.
    check "$row: the program reads nothing but the rewrite" after_paste same_text "$(cat "$dir/answers" 2>/dev/null)" "$rewritten"
    [ -s "$dir/answers" ] && { echo "      read:"; od -c "$dir/answers" | head -4 | sed 's/^/        /'; }
    close_terminal
}

# A rewrite of several lines into xfce4-terminal, which first asks in a
# dialog of its own whether to paste them and reads the clipboard again when
# the user answers: the rewrite must still be there then, and the user's
# clipboard must come back afterwards.
terminal_question_row() {  # row, the terminal's command (the program follows)
    local row="$1" command="$2" terminal window first="첫째 줄입니다." second="둘째 줄입니다."
    local dir="$work/$row"
    open_terminal || return
    eval "$(xdotool getwindowgeometry --shell "$window")"
    select_mouse() { xdotool mousemove --window "$window" $((WIDTH / 160 + 2)) $((HEIGHT / 48 + 2)) click --repeat 2 --delay 80 1; }
    check "$row: the mouse selects the text" select_until "alpha" select_mouse
    printf '%s\n%s' "$first" "$second" >"$work/answer"
    capture_and_accept "$row" "alpha"
    printf '%s' "$rewritten" >"$work/answer"
    check "$row: the terminal asks before pasting" after_paste wait_for 10 bash -c \
        '[ "$(xdotool getactivewindow getwindowname 2>/dev/null)" = "Warning: Potentially Unsafe Paste" ]'
    import -window root "$shots/$row-question.png"
    # Answered well after the paste-back's own wait for the paste is over.
    sleep 2
    check "$row: the clipboard holds the rewrite while the terminal asks" \
        same_text "$(clipboard)" "$first
$second"
    xdotool key Return
    check "$row: the program reads the rewrite's first line" after_paste wait_for 10 bash -c "grep -qxF '$first' '$dir/answers'"
    check "$row: the clipboard is as it was" wait_for 10 bash -c '[ "$(xclip -o -selection clipboard 2>/dev/null)" = "kept before" ]'
    activate "$window"
    wait_for 10 is_active "$window"
    xdotool key Return
    check "$row: the program reads the rewrite's second line" after_paste wait_for 10 bash -c "grep -qxF '$second' '$dir/answers'"
    [ -s "$dir/answers" ] && { echo "      read:"; od -c "$dir/answers" | head -6 | sed 's/^/        /'; }
    close_terminal
}

# A word processor row: LibreOffice Writer shows each paragraph as an object
# of its own. The document is read back by copying it whole, after the
# clipboard check.
writer_row() {  # row, the keys that select, the selection, the path, the document afterwards
    local row="$1" keys="$2" expected="$3" want_path="$4" after="$5" window owner
    local dir="$work/$row"
    mkdir -p "$dir"
    printf 'first paragraph here\nsecond paragraph here\nthird paragraph here' >"$dir/doc.txt"
    XDG_CONFIG_HOME="$work/writer-profile" SAL_USE_VCLPLUGIN=gtk3 \
        lowriter --norestore --nologo --nolockcheck "$dir/doc.txt" >"$dir/writer.log" 2>&1 &
    window=""
    wait_for 90 bash -c "xdotool search --onlyvisible --name '^doc.txt' >/dev/null 2>&1" &&
        window="$(xdotool search --onlyvisible --name '^doc.txt' 2>/dev/null | tail -1)"
    check "$row: the word processor shows its window" test -n "$window"
    [ -n "$window" ] || return
    owner="$(xdotool getwindowpid "$window" 2>/dev/null)"
    keep_clipboard
    activate "$window"
    check "$row: the word processor is in front" wait_for 10 is_active "$window"
    check "$row: the keys select the text" select_until "$expected" xdotool key --delay 60 $keys
    capture_and_accept "$row" "$expected"
    check "$row: the capture took the $want_path path" test "$path" = "$want_path"
    check "$row: the clipboard is as it was" wait_for 10 bash -c '[ "$(xclip -o -selection clipboard 2>/dev/null)" = "kept before" ]'
    document() {
        activate "$window"
        xdotool key ctrl+a ctrl+c
        wait_for 3 bash -c '[ "$(xclip -o -selection clipboard 2>/dev/null)" != "kept before" ]' &&
            same_text "$(clipboard)" "$after"
    }
    check "$row: the document holds the rewrite in place of the selection" after_paste wait_for 15 document
    same_text "$(clipboard)" "$after" || { echo "      document:"; clipboard | sed 's/^/        /'; echo; }
    import -window root "$shots/$row-after.png"
    # LibreOffice keeps its instance pipe in /tmp whatever TMPDIR says, and
    # one that is killed leaves it there: it goes with the process.
    local pipe=""
    [ -n "$owner" ] && pipe="$(ss -xlp 2>/dev/null | awk -v p="pid=$owner," 'index($0, p) && $5 ~ /OSL_PIPE/ {print $5}' | head -1)"
    [ -n "$owner" ] && kill "$owner" 2>/dev/null
    wait_for 30 bash -c "! xdotool search --name '^doc.txt' >/dev/null 2>&1"
    [ -n "$pipe" ] && wait_for 10 bash -c "! kill -0 $owner 2>/dev/null" && rm -f "$pipe"
}

# The window the text came from is closed while the pop-up is open: Return
# pastes nowhere, not even into the terminal that comes to the front after
# the pop-up; the rewrite is on the clipboard and the pop-up says so.
closed_source_row() {
    local row="closed-source-window" command="xterm -u8 -geometry 80x24 -e" terminal window editor source
    local dir="$work/$row"
    open_terminal || return
    mkdir -p "$dir/editor"
    printf 'alpha beta gamma\nsecond line here' >"$dir/file.txt"
    XDG_CONFIG_HOME="$dir/editor" GSETTINGS_BACKEND=memory mousepad "$dir/file.txt" >"$dir/editor.log" 2>&1 &
    editor=$!
    source=""
    wait_for 30 bash -c "xdotool search --onlyvisible --pid $editor >/dev/null 2>&1" && source="$(visible_window_of_pid $editor)"
    check "$row: the editor shows its window" test -n "$source"
    [ -n "$source" ] || { kill $editor $terminal 2>/dev/null; return; }
    activate "$source"
    check "$row: the keys select the text" select_until "alpha beta" xdotool key --delay 40 $part
    rm -f "$work/request"
    xdotool key shift+super+space
    check "$row: the pop-up shows" wait_for 10 is_viewable "루메란"
    check "$row: the service gets the request" wait_for 20 test -s "$work/request"
    kill $editor
    wait $editor 2>/dev/null
    local replaces attempt
    replaces=$(replace_lines)
    for attempt in $(seq 20); do
        xdotool key Return
        wait_for 2 bash -c "[ \"\$(grep -c 'replace: ' '$log' 2>/dev/null)\" -gt $replaces ]" && break
    done
    check "$row: the log says why nothing was pasted" wait_for 5 bash -c \
        "grep 'replace: ' '$log' | tail -1 | grep -q ' not pasted: the window it was taken from is closed'"
    grep "replace: " "$log" | tail -1 | sed 's/^/      /'
    check "$row: the pop-up is back to say so" wait_for 5 is_viewable "루메란"
    import -window root "$shots/$row-copied.png"
    check "$row: the pop-up closes by itself" wait_for 10 is_hidden "루메란"
    check "$row: the rewrite is on the clipboard" same_text "$(clipboard)" "$rewritten"
    # A paste into the terminal would sit on its input line: Return sends
    # the line, which must be empty.
    activate "$window"
    wait_for 10 is_active "$window"
    xdotool key Return
    check "$row: the terminal's program read an empty line" wait_for 10 bash -c "[ \"\$(cat '$dir/answers')\" = '' ] && [ -s '$dir/answers' ]"
    [ -s "$dir/answers" ] && { echo "      read:"; od -c "$dir/answers" | head -4 | sed 's/^/        /'; }
    close_terminal
}

# LibreOffice Calc, on a cell and in a cell being edited: the capture reads
# nothing whose cost grows with the sheet (a read through its accessibility
# tree used to hang it for minutes), so it copies, and Calc keeps answering.
calc_row() {
    local row="calc" window owner
    local dir="$work/$row"
    mkdir -p "$dir"
    printf 'alpha beta\nsecond\n' >"$dir/sheet.csv"
    XDG_CONFIG_HOME="$work/writer-profile" SAL_USE_VCLPLUGIN=gtk3 \
        localc --norestore --nologo --nolockcheck --infilter="CSV:44,34,76,1" "$dir/sheet.csv" >"$dir/calc.log" 2>&1 &
    window=""
    wait_for 90 bash -c "xdotool search --onlyvisible --name '^sheet.csv' >/dev/null 2>&1" &&
        window="$(xdotool search --onlyvisible --name '^sheet.csv' 2>/dev/null | tail -1)"
    check "$row: the spreadsheet shows its window" test -n "$window"
    [ -n "$window" ] || return
    owner="$(xdotool getwindowpid "$window" 2>/dev/null)"
    keep_clipboard
    activate "$window"
    check "$row: the spreadsheet is in front" wait_for 10 is_active "$window"
    # Calc answers the copy key of a user only while it is not busy.
    answers_keys() {  # the cell's text
        keep_clipboard
        activate "$window"
        xdotool key ctrl+c
        wait_for 5 bash -c '[ "$(xclip -o -selection clipboard 2>/dev/null)" = "$1" ]' bash "$1"
    }
    xdotool key ctrl+Home
    check "$row: the keys reach the cell" answers_keys "alpha beta"
    keep_clipboard
    activate "$window"
    capture_and_accept "$row-cell" "alpha beta"
    check "$row-cell: the capture took the copy path" test "$path" = copy
    check "$row-cell: the spreadsheet still answers the keyboard" answers_keys "$rewritten"
    # In the cell being edited: F2, then the word before the cursor.
    keep_clipboard
    activate "$window"
    xdotool key --delay 60 Down F2 ctrl+shift+Left
    capture_and_accept "$row-editing" "second"
    check "$row-editing: the capture took the copy path" test "$path" = copy
    activate "$window"
    xdotool key Return Up
    check "$row-editing: the cell holds the rewrite, and the spreadsheet answers" answers_keys "$rewritten"
    import -window root "$shots/$row-after.png"
    [ -n "$owner" ] && kill "$owner" 2>/dev/null
    wait_for 30 bash -c "! xdotool search --name '^sheet.csv' >/dev/null 2>&1"
}

# Rows: part of a line, the whole text, and a selection across two lines.
# The first line's "alpha beta" is ten characters; from its seventh
# character down one line is "beta gamma", the line break and "second".
part="ctrl+Home shift+Right shift+Right shift+Right shift+Right shift+Right shift+Right shift+Right shift+Right shift+Right shift+Right"
across="ctrl+Home Right Right Right Right Right Right shift+Down"
for editor in mousepad gnome-text-editor featherpad; do
    command -v "$editor" >/dev/null || { check "$editor is installed" false; continue; }
    primary=yes
    [ "$editor" = featherpad ] && primary=no
    editor_row "$editor-part-of-a-line" "$editor" "$part" "alpha beta" ax "$rewritten gamma
second line here"
    editor_row "$editor-whole-text" "$editor" "ctrl+a" "alpha beta gamma
second line here" ax "$rewritten"
    editor_row "$editor-across-two-lines" "$editor" "$across" "beta gamma
second" ax "alpha $rewritten line here"
done

# Across paragraphs AT-SPI gives only the focused paragraph's part: the
# capture copies the whole selection instead. Within one it reads it.
if command -v lowriter >/dev/null; then
    writer_row "writer-across-two-paragraphs" "ctrl+Home shift+Down shift+End" "first paragraph here
second paragraph here" copy "$rewritten
third paragraph here"
    writer_row "writer-within-one-paragraph" "ctrl+Home Down shift+End" "second paragraph here" ax "first paragraph here
$rewritten
third paragraph here"
else
    check "LibreOffice Writer is installed" false
fi
if command -v localc >/dev/null; then calc_row; else check "LibreOffice Calc is installed" false; fi
closed_source_row

# Terminals copy, never with Control+C: xterm has no accessible text, and
# VTE's accessible offsets miss the text where characters are double-width.
xfce4_terminal="xfce4-terminal --disable-server --hide-menubar --hide-toolbar --hide-scrollbar --geometry 80x24 -x"
terminal_row "xterm-word" "xterm -u8 -geometry 80x24 -e" word "alpha" copy
terminal_row "xterm-across-two-lines" "xterm -u8 -geometry 80x24 -e" lines "beta gamma
second" copy
# Held past the key's repeat delay: the pop-up must stay, and Return must
# reach it, not the program.
hold=1.5 terminal_row "xterm-held-shortcut" "xterm -u8 -geometry 80x24 -e" word "alpha" copy
hold=1.5 terminal_row "urxvt-held-shortcut" "urxvt +sb -geometry 80x24 -e" word "alpha" copy
terminal_row "xfce4-terminal-word" "$xfce4_terminal" word "alpha" copy
terminal_row "xfce4-terminal-across-two-lines" "$xfce4_terminal" lines "beta gamma
second" copy
# Lines with Hangul: each cell of a syllable is two columns wide.
printf '자료 확인 부탁드려요\n둘째 줄 beta 끝\n' >"$work/hangul.txt"
screen="$work/hangul.txt"
terminal_row "xfce4-terminal-hangul-word" "$xfce4_terminal" word:6:0 "확인" copy
terminal_row "xfce4-terminal-hangul-ascii-word" "$xfce4_terminal" word:9:1 "beta" copy
terminal_row "xfce4-terminal-hangul-across-two-lines" "$xfce4_terminal" drag:5:0:6:1 "확인 부탁드려요
둘째 줄" copy
terminal_row "xfce4-terminal-hangul-line" "$xfce4_terminal" line:0 "자료 확인 부탁드려요" copy
screen=""
terminal_question_row "xfce4-terminal-rewrite-of-two-lines" "$xfce4_terminal"

check "the tray item quits" pick "종료"
wait "$pid"
check "quitting exits with 0" test $? -eq 0
grep -v "^\*\*\|page of" "$work/app.err" | head -20
echo "editor tests: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
