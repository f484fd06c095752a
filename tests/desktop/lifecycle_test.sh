#!/usr/bin/env bash
# The application's life as a desktop session and other users meet it:
# unreadable settings files kept aside at quit, SIGTERM, SIGINT and SIGHUP
# ending it with the exit save, a second launch with no runtime folder, a
# folder in /tmp made first by another user and the socket files removed,
# and connections from another user. Runs on the display that
# with_display.sh set up; screenshots go to the folder given as the second
# argument.
set -uo pipefail
app="$(realpath "$1")"
shots="$2"
mkdir -p "$shots"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
pid=""
trap 'kill $pid 2>/dev/null; rm -rf "$work"' EXIT
source "$here/desktop.sh"
private_session "$work"
data="$HOME/.local/share/app.lumeran.desktop"
state="$HOME/.local/state/app.lumeran.desktop"
mkdir -p "$data"

# Started with the default signal actions, as from a terminal or a session:
# a background job of this script would otherwise inherit SIGINT ignored.
start_app() {
    G_MESSAGES_DEBUG=lumeran env --default-signal=INT,HUP,TERM "$app" >"$work/app.out" 2>"$work/app.err" &
    pid=$!
    wait_for 60 pages_loaded "$work/app.out" && wait_for 20 quietly tray_name
}
# Picks the tray's quit and gives the exit status.
quit_app() {
    pick "종료" || return 1
    local status=0
    wait "$pid" || status=$?
    # The X server lets the copy's key grab go only once it has closed the
    # copy's connection, which on a busy server can come after the process
    # has ended; a copy started before that would find its shortcut taken
    # and open the settings. Its windows go in the same step.
    wait_for 10 bash -c '[ -z "$(xdotool search --all --name "^루메란 설정\$" 2>/dev/null)" ]' || true
    return $status
}
setting() {  # a key of settings.json, or nothing when the file is not a JSON object
    python3 -c 'import json,sys; d=json.load(open(sys.argv[1],encoding="utf-8")); print(d.get(sys.argv[2],"") if isinstance(d,dict) else "")' \
        "$data/settings.json" "$1" 2>/dev/null
}
is_json_object() { python3 -c 'import json,sys; sys.exit(0 if isinstance(json.load(open(sys.argv[1],encoding="utf-8")),dict) else 1)' "$1" 2>/dev/null; }

# --- Unreadable settings files ----------------------------------------------
# Name, then the file's bytes (printf form), then whether a quit keeps the
# bytes aside. A byte order mark before an object is read as the object.
unreadable_cases=(
    'trailing-comma|{"inviteCode": "code-1",\n}|aside'
    'array|[{"inviteCode": "code-1"}]|aside'
    'invalid-utf8|{"inviteCode": "code-\xff\xfe"}|aside'
    'byte-order-mark|\xef\xbb\xbf{"inviteCode": "code-1"}|kept'
)
for row in "${unreadable_cases[@]}"; do
    IFS='|' read -r name bytes outcome <<<"$row"
    rm -rf "$data" "$state" && mkdir -p "$data"
    printf "$bytes" >"$data/settings.json"
    cp "$data/settings.json" "$work/original"
    check "$name: the application starts" start_app
    check "$name: quitting exits with 0" quit_app
    check "$name: settings.json is a JSON object" is_json_object "$data/settings.json"
    aside=("$data"/settings.json.unreadable-*)
    if [ "$outcome" = aside ]; then
        check "$name: the original bytes are kept aside" cmp -s "$work/original" "${aside[0]}"
        check "$name: the copy is the user's alone" test "$(stat -c %a "${aside[0]}")" = 600
        check "$name: the log says where" grep -qF "settings: could not read $data/settings.json, kept it as ${aside[0]}" "$state/diagnostics.log"
        check "$name: the log is the user's alone" test "$(stat -c %a "$state/diagnostics.log")" = 600
    else
        check "$name: nothing is kept aside" test ! -e "${aside[0]}"
        check "$name: the settings are read and kept" test "$(setting inviteCode)" = code-1
    fi
done

# --- Signals ----------------------------------------------------------------
# A chip chosen in the pop-up is stored and left to the automatic save; the
# signal comes 20 ms later, before that save, so only the exit save can
# write it.
for signal in TERM INT HUP; do
    rm -rf "$data" "$state" && mkdir -p "$data"
    printf '{"inviteCode":"test-code","lastSlotId":"report"}' >"$data/settings.json"
    check "SIG$signal: the application starts" start_app
    check "SIG$signal: the pop-up opens" pick "직접 입력해서 고치기"
    check "SIG$signal: the pop-up shows" wait_for 10 is_viewable "루메란"
    sleep 1
    xdotool key Tab
    sleep 0.02
    kill -s "$signal" "$pid"
    wait_for 20 bash -c "! kill -0 $pid 2>/dev/null" || kill -9 "$pid"
    wait "$pid"
    check "SIG$signal: exits with 0" test $? -eq 0
    check "SIG$signal: the chip chosen 20 ms before is on disk" test "$(setting lastSlotId)" = request
done
# WebKit's own website data has a folder of its own, out of reach of the
# pages' store paths; the folders the application made are the user's alone
# (the data folder here is the test's own).
check "the data folder holds only settings.json" test "$(ls -A "$data")" = settings.json
check "WebKit's data lies in the state folder" test -f "$state/webkit/hsts-storage.sqlite"
check "the state folders it made are the user's alone" test "$(stat -c %a "$state" "$state/webkit" | tr '\n' ' ')" = "700 700 "

# A settings.json that is no regular file: a FIFO, or a link to a device
# made here with the zero device's numbers. The application starts as with
# no settings, SIGTERM ends it, and the thing is left exactly as it was.
special_cases=(fifo)
[ "$(id -u)" -eq 0 ] && special_cases+=(device-link)
for name in "${special_cases[@]}"; do
    rm -rf "$data" "$state" "$work/zero" && mkdir -p "$data"
    if [ "$name" = fifo ]; then
        mkfifo "$data/settings.json"
        kind=fifo
    else
        mknod "$work/zero" c 1 5 && ln -s "$work/zero" "$data/settings.json"
        kind="character special file"
    fi
    check "$name: the application starts" start_app
    check "$name: without an invite code the settings show" wait_for 10 is_viewable "루메란 설정"
    kill -s TERM "$pid"
    wait_for 20 bash -c "! kill -0 $pid 2>/dev/null" || kill -9 "$pid"
    wait "$pid"
    check "$name: SIGTERM ends it with 0" test $? -eq 0
    check "$name: it is left as it was" test "$(stat -L -c %F "$data/settings.json")" = "$kind"
    [ "$name" = fifo ] || check "$name: the link stays" test -L "$data/settings.json"
    check "$name: nothing is kept aside" test -z "$(ls "$data" | grep unreadable)"
    check "$name: the log says so" grep -qF "settings: could not read $(realpath "$data/settings.json"), not a regular file: left it as it is" "$state/diagnostics.log"
done

# SIGINT and SIGHUP that the starter ignores stay ignored: nohup ignores
# SIGHUP, and a background job of this script SIGINT.
rm -rf "$data" "$state" && mkdir -p "$data"
printf '{"inviteCode":"test-code"}' >"$data/settings.json"
G_MESSAGES_DEBUG=lumeran nohup "$app" >"$work/app.out" 2>"$work/app.err" &
pid=$!
check "under nohup: the pages load" wait_for 60 pages_loaded "$work/app.out"
kill -s HUP "$pid"
kill -s INT "$pid"
sleep 1
check "under nohup: SIGHUP and SIGINT leave it running" kill -0 "$pid"
# A cleaner that removes sockets from the runtime folder: there is none to
# remove, and a second launch still reaches the running copy.
check "under nohup: the settings are hidden" wait_for 20 is_hidden "루메란 설정"
rm -f "$XDG_RUNTIME_DIR/app.lumeran.desktop/instance.sock"
"$app" >/dev/null 2>"$work/second.err"
check "with the socket file removed a second launch exits with 0" test $? -eq 0
check "with the socket file removed it shows the running copy's settings" wait_for 10 is_viewable "루메란 설정"
kill -s TERM "$pid"
wait "$pid"
check "under nohup: SIGTERM still ends it with 0" test $? -eq 0

# --- A crash, a runtime folder made later, other users' eyes ---------------
# A crash leaves no core file holding the invite code. Cores go to the
# working folder where the kernel's pattern is a plain name.
pattern="$(cat /proc/sys/kernel/core_pattern)"
if [[ "$pattern" == \|* || "$pattern" == /* ]]; then
    echo "a crash leaves no core: skipped, this machine sends cores to $pattern"
else
    rm -rf "$data" "$state" && mkdir -p "$data" "$work/cores"
    printf '{"inviteCode":"core-secret-4f1c9"}' >"$data/settings.json"
    (cd "$work/cores" && ulimit -c 204800 && G_MESSAGES_DEBUG=lumeran exec env --default-signal=INT,HUP,TERM "$app") \
        >"$work/app.out" 2>"$work/app.err" &
    pid=$!
    check "with cores on: the application starts" wait_for 60 pages_loaded "$work/app.out"
    kill -s QUIT "$pid"
    wait "$pid"
    check "a crash writes no core" test -z "$(ls -A "$work/cores")"
    for core in "$work/cores"/*; do
        [ -f "$core" ] && echo "$core: $(grep -ac core-secret-4f1c9 "$core") copies of the invite code"
    done
    rm -rf "$work/cores"
fi

# The runtime folder is missing at the start and made while the copy runs,
# as a session may do: a later launch still reaches the running copy.
rm -rf "$data" "$state" && mkdir -p "$data"
printf '{"inviteCode":"test-code"}' >"$data/settings.json"
session_runtime="$XDG_RUNTIME_DIR"
export XDG_RUNTIME_DIR="$work/later-run"
check "without its runtime folder: the application starts" start_app
[ -d "$XDG_RUNTIME_DIR" ] || mkdir -m 0700 "$XDG_RUNTIME_DIR"
timeout 20 "$app" >/dev/null 2>"$work/second.err"
check "with the runtime folder made later a second launch exits with 0" test $? -eq 0
check "and shows the running copy's settings" wait_for 10 is_viewable "루메란 설정"
check "the running copy runs on" kill -0 "$pid"
check "closing the settings hides them" close_window "루메란 설정"
check "quitting exits with 0" quit_app
export XDG_RUNTIME_DIR="$session_runtime"

# Folders on the way that others may pass through, as many systems have, and
# a user who loosens the state folder: another user still can neither list
# the runtime folder the application made nor read its instance lock.
if [ "$(id -u)" -ne 0 ]; then
    echo "other users' eyes on the runtime folder and the lock: skipped, needs root to be another user"
else
    rm -rf "$data" "$state" "$XDG_RUNTIME_DIR/app.lumeran.desktop" && mkdir -p "$data"
    printf '{"inviteCode":"test-code"}' >"$data/settings.json"
    mkdir -p "$HOME/.local/state"
    chmod 0711 "$work" "$HOME" "$HOME/.local" "$HOME/.local/state" "$XDG_RUNTIME_DIR"
    as_other() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
    check "with folders others may pass: the application starts" start_app
    check "the runtime folder it made is the user's alone" \
        test "$(stat -c %a "$XDG_RUNTIME_DIR/app.lumeran.desktop")" = 700
    check "another user cannot list it" bash -c "$(declare -f as_other); ! as_other ls -A '$XDG_RUNTIME_DIR/app.lumeran.desktop' >/dev/null 2>&1"
    chmod 0711 "$state"
    check "another user cannot read the instance lock" \
        bash -c "$(declare -f as_other); ! as_other cat '$state/instance.lock' >/dev/null 2>&1"
    check "quitting exits with 0" quit_app
    chmod 0700 "$work" "$HOME" "$XDG_RUNTIME_DIR"
fi

# --- The second launch and other users --------------------------------------
# Another user and a mount of the test's own need root, as CI has.
# A container may give root no right to make a mount namespace.
if [ "$(id -u)" -ne 0 ] || ! unshare --mount true 2>/dev/null; then
    echo "the second launch beside another user's folder and socket: skipped, needs root and a mount namespace"
    echo "lifecycle tests: $passes passed, $failures failed"
    [ "$failures" -eq 0 ]
    exit
fi
# No runtime folder, and the fallback folder that /tmp offered made first by
# another user. The application sees that folder through a mount of its own
# namespace, so nothing outside this test is touched: /tmp there is a tmpfs
# with every entry of the real one bound back in (the run's buses and
# sockets lie there) and the hostile folder added, so even its mount point
# is made in the namespace alone.
hostile="/tmp/app.lumeran.desktop-$(id -u)"
mkdir -p "$work/hostile"
touch "$work/hostile/instance.lock" "$work/hostile/instance.sock"
chown -R 65534:65534 "$work/hostile" && chmod 0777 "$work/hostile"
in_view() {  # runs a command in the running copy's mount namespace
    nsenter --mount="/proc/$pid/ns/mnt" -- "$@"
}
rm -rf "$data" "$state" && mkdir -p "$data"
printf '{"inviteCode":"test-code"}' >"$data/settings.json"
unset XDG_RUNTIME_DIR
touch "$work/started"
G_MESSAGES_DEBUG=lumeran unshare --mount bash -c '
    exec 9</tmp
    mount -t tmpfs -o mode=1777 lumeran-test-tmp /tmp || exit 1
    for entry in /proc/self/fd/9/* /proc/self/fd/9/.[!.]*; do
        name="${entry##*/}"
        [ -e "$entry" ] && [ ! -L "$entry" ] && [ "/tmp/$name" != "$1" ] || continue
        if [ -d "$entry" ]; then mkdir "/tmp/$name"; else touch "/tmp/$name"; fi
        # The source as given: resolved, it would name the new, empty entry.
        mount --no-canonicalize --bind "$entry" "/tmp/$name" || exit 1
    done
    mkdir "$1" && mount --bind "$2" "$1" && exec env --default-signal=INT,HUP,TERM "$3" 9<&-' \
    bash "$hostile" "$work/hostile" "$app" >"$work/app.out" 2>"$work/app.err" &
pid=$!
check "without a runtime folder, beside a hostile /tmp folder, it starts" \
    wait_for 60 pages_loaded "$work/app.out"
check "it sees the hostile folder" in_view bash -c "[ \"\$(stat -c %u '$hostile')\" = 65534 ]"
check "the tray menu is on the bus" wait_for 20 quietly tray_name
check "with a code the settings stay hidden" is_hidden "루메란 설정"
name="$(head -n1 "$state/instance.lock" 2>/dev/null)"
check "the instance socket is abstract" grep -qF "@$name" /proc/net/unix
check "nothing of it lies in /tmp for a cleaner to remove" \
    test -z "$(in_view find /tmp -maxdepth 2 -newer "$work/started" -name '*app.lumeran.desktop*' -user "$(id -u)" 2>/dev/null)"

launch_client() {  # connects to the instance socket; prints "closed" once the copy drops the connection
    python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX)
s.settimeout(5)
s.connect("\0" + sys.argv[1])
try:
    s.sendall(b"1")
    print("closed" if s.recv(1) == b"" else "open")
except ConnectionError:
    print("closed")
' "$1"
}
other_user_launch() { setpriv --reuid=65534 --regid=65534 --clear-groups bash -c "$(declare -f launch_client); launch_client '$1'"; }
check "another user's connection is dropped" test "$(other_user_launch "$name")" = closed
sleep 2
check "another user's connection shows nothing" is_hidden "루메란 설정"
check "this user's connection is taken" test "$(launch_client "$name")" = closed
check "this user's connection shows the settings" wait_for 10 is_viewable "루메란 설정"
check "closing the settings hides them" close_window "루메란 설정"

# What a /tmp cleaner would remove; the running copy needs none of it.
in_view rm -f "$hostile/instance.sock" "$state/instance.sock"
in_view "$app" >/dev/null 2>"$work/second.err"
check "a second launch exits with 0" test $? -eq 0
check "a second launch shows the running copy's settings" wait_for 10 is_viewable "루메란 설정"
sleep 1
import -window root "$shots/second-launch.png"
check "the hostile folder was left as it was" test "$(ls -A "$work/hostile")" = instance.lock
check "the hostile folder's mount point was made in the namespace alone" \
    test -z "$(find /tmp -maxdepth 1 -name "${hostile##*/}" -newer "$work/started" 2>/dev/null)"
check "quitting exits with 0" quit_app
cat "$work/second.err"
grep -v "^\*\*\|page of" "$work/app.err" | head -20
echo "lifecycle tests: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
