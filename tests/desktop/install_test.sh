#!/usr/bin/env bash
# The installation into a scratch prefix: the files it puts in place, the
# desktop entry matching the windows' WM_CLASS, the installed executable
# starting its accessibility reader from libexec, the settings window's icon
# and the tray's icon name and title. Run on the display that
# with_display.sh set up.
#
#   install_test.sh BUILD_FOLDER SCREENSHOTS
set -uo pipefail
build="$1"
shots="$2"
mkdir -p "$shots"
work="$(mktemp -d)"
pid=""
trap 'kill $pid 2>/dev/null; rm -rf "$work"' EXIT
source "$(dirname "$0")/desktop.sh"
prefix=/opt/lumeran-test
root="$work/root"
DESTDIR="$root" cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1
check "cmake --install succeeds" test $? -eq 0
installed="$root$prefix"
for file in bin/lumeran libexec/lumeran/lumeran-atspi-reader share/applications/lumeran.desktop \
            share/icons/hicolor/{16x16,22x22,24x24,32x32,48x48,64x64,128x128,256x256}/apps/lumeran.png; do
    check "installs $file" test -s "$installed/$file"
done
check "nothing beside the installed executable but itself" test "$(ls "$installed/bin")" = lumeran
for size in 16 32 256; do
    check "the ${size}px icon is ${size} × ${size}" \
        test "$(identify -format '%w %h' "$installed/share/icons/hicolor/${size}x${size}/apps/lumeran.png")" = "$size $size"
done
entry="$installed/share/applications/lumeran.desktop"
for line in "Type=Application" "Name=루메란" "Exec=lumeran" "Icon=lumeran"; do
    check "the desktop entry has $line" grep -qxF "$line" "$entry"
done
check "the desktop entry is valid" desktop-file-validate "$entry"

private_session "$work"
"$installed/bin/lumeran" >"$work/app.out" 2>"$work/app.err" &
pid=$!
reader_running() { [ "$(readlink "/proc/$(pgrep -P "$pid" -x lumeran-atspi-r | head -1)/exe" 2>/dev/null)" = "$installed/libexec/lumeran/lumeran-atspi-reader" ]; }
check "the installed executable starts its reader from libexec" wait_for 20 reader_running
check "the settings window shows" wait_for 60 is_viewable "루메란 설정"
# The window's properties may follow its map by a moment.
for _ in $(seq 50); do
    settings="$(window_of "루메란 설정")"
    wm_class="$(xprop -id "$settings" WM_CLASS 2>/dev/null | sed -n 's/.*= "[^"]*", "\(.*\)"$/\1/p')"
    [ -n "$wm_class" ] && xprop -id "$settings" _NET_WM_ICON 2>/dev/null | grep -q Icon && break
    sleep 0.2
done
check "StartupWMClass is the windows' WM_CLASS ($wm_class)" grep -qxF "StartupWMClass=$wm_class" "$entry"
check "the settings window has a 32 × 32 icon" bash -c "xprop -id $settings _NET_WM_ICON | grep -q 'Icon (32 x 32)'"
check "the tray menu is on the bus" wait_for 20 quietly tray_name
item_property() {
    gdbus call --session --dest "$(tray_name)" --object-path /org/ayatana/NotificationItem/main \
        --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem "$1"
}
check "the tray icon is a symbolic icon by name" test "$(item_property IconName)" = "(<'lumeran-tray-symbolic'>,)"
theme_path="$(item_property IconThemePath | sed -n "s/(<'\(.*\)'>,)/\1/p")"
check "the symbolic icon lies in the tray's theme path" test -s "$theme_path/lumeran-tray-symbolic.svg"
check "the tray's title is the product name" test "$(item_property Title)" = "(<'루메란'>,)"
sleep 2
import -window root "$shots/installed-settings.png"
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
pid=""
echo "install tests: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
