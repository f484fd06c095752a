#!/usr/bin/env bash
# The installation into a scratch prefix, stripped, as a packager makes it:
# once in the default layout and once with the helper folder in lib (a
# second build of the same source, configured so); the files it puts in
# place, the desktop entry matching the windows' WM_CLASS, the installed
# executable starting its accessibility reader from where that layout put
# it, the settings window's icon, the tray's icons from the theme, the
# uninstall from the manifest, and the diagnostics line when the reader
# cannot be started. Run on the display that with_display.sh set up.
#
#   install_test.sh BUILD_FOLDER SCREENSHOTS
set -uo pipefail
build="$(realpath "$1")"
shots="$2"
mkdir -p "$shots"
here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"
work="$(mktemp -d)"
pid=""
trap 'kill $pid 2>/dev/null; rm -rf "$work"' EXIT
source "$here/desktop.sh"
private_session "$work"
prefix=/opt/lumeran-test

# The second build, from a copy of the source so that its pages build writes
# nothing into the source tree; the pages' packages are the source's own.
lib_build() {
    local copy="$work/source"
    mkdir -p "$copy/pages"
    cp -r "$source_dir"/{CMakeLists.txt,cmake,src,tools,data,bench,tests} "$copy"/ &&
        (cd "$source_dir/pages" && cp -r $(ls -A | grep -vx 'node_modules\|dist') "$copy/pages"/) &&
        ln -s "$source_dir/pages/node_modules" "$copy/pages/node_modules" &&
        cmake -S "$copy" -B "$work/lib-build" -DLUMERAN_TESTS=OFF -DLUMERAN_BENCHMARKS=OFF \
            -DCMAKE_INSTALL_LIBEXECDIR=lib >"$work/lib-configure.log" 2>&1 &&
        nice cmake --build "$work/lib-build" -j4 --target lumeran lumeran-atspi-reader >"$work/lib-build.log" 2>&1 ||
        { tail -20 "$work/lib-configure.log" "$work/lib-build.log"; return 1; }
}

entry_keys=(
    "Type=Application" "Name=Lumeran" "Name[ko]=루메란" "Exec=lumeran" "Icon=lumeran"
    "GenericName=Text Rewriter" "GenericName[ko]=글 다듬기 도구"
)
icons=(
    share/icons/hicolor/{16x16,22x22,24x24,32x32,48x48,64x64,128x128,256x256}/apps/lumeran.png
    share/icons/hicolor/scalable/apps/lumeran.svg
    share/icons/hicolor/scalable/status/lumeran-tray-symbolic.svg
    share/icons/hicolor/{16x16,22x22,24x24,32x32,48x48}{,@2}/status/lumeran-tray.png
)
is_stripped() { ! readelf -S "$1" | grep -q '\.symtab'; }
item_property() {
    gdbus call --session --dest "$(tray_name)" --object-path /org/ayatana/NotificationItem/app_lumeran_desktop \
        --method org.freedesktop.DBus.Properties.Get org.kde.StatusNotifierItem "$1"
}

# Name, build folder, the helper folder under the prefix.
layouts=("default|$build|libexec" "lib|lib|lib")
for row in "${layouts[@]}"; do
    IFS='|' read -r layout from helpers <<<"$row"
    if [ "$from" = lib ]; then
        check "$layout: the build configured with CMAKE_INSTALL_LIBEXECDIR=lib builds" lib_build || continue
        from="$work/lib-build"
    fi
    root="$work/root-$layout"
    installed="$root$prefix"
    DESTDIR="$root" cmake --install "$from" --prefix "$prefix" --strip >"$work/install.log" 2>&1
    check "$layout: cmake --install --strip succeeds" test $? -eq 0
    cp "$from/install_manifest.txt" "$work/manifest-$layout"
    for file in bin/lumeran "$helpers/lumeran/lumeran-atspi-reader" share/applications/lumeran.desktop "${icons[@]}"; do
        check "$layout: installs $file" test -s "$installed/$file"
    done
    for program in bin/lumeran "$helpers/lumeran/lumeran-atspi-reader"; do
        check "$layout: $program is stripped" is_stripped "$installed/$program"
    done
    check "$layout: nothing beside the installed executable but itself" test "$(ls "$installed/bin")" = lumeran
    check "$layout: no tray icon in the runtime folder" test ! -e "$XDG_RUNTIME_DIR/app.lumeran.desktop/lumeran-tray-symbolic.svg"
    for size in 16 32 256; do
        check "$layout: the ${size}px icon is ${size} × ${size}" \
            test "$(identify -format '%w %h' "$installed/share/icons/hicolor/${size}x${size}/apps/lumeran.png")" = "$size $size"
    done
    entry="$installed/share/applications/lumeran.desktop"
    for line in "${entry_keys[@]}"; do
        check "$layout: the desktop entry has $line" grep -qxF "$line" "$entry"
    done
    for key in Comment Comment'\[ko\]' Keywords Keywords'\[ko\]'; do
        check "$layout: the desktop entry has $key" grep -q "^$key=." "$entry"
    done
    check "$layout: the desktop entry is valid" desktop-file-validate "$entry"

    rm -rf "$HOME/.local" "$HOME/.cache"
    "$installed/bin/lumeran" >"$work/app.out" 2>"$work/app.err" &
    pid=$!
    reader_running() {
        [ "$(readlink "/proc/$(pgrep -P "$pid" -x lumeran-atspi-r | head -1)/exe" 2>/dev/null)" = \
          "$installed/$helpers/lumeran/lumeran-atspi-reader" ]
    }
    check "$layout: the installed executable starts its reader from $helpers/lumeran" wait_for 20 reader_running
    check "$layout: the settings window shows" wait_for 60 is_viewable "루메란 설정"
    # The window's properties may follow its map by a moment.
    for _ in $(seq 50); do
        settings="$(window_of "루메란 설정")"
        wm_class="$(xprop -id "$settings" WM_CLASS 2>/dev/null | sed -n 's/.*= "[^"]*", "\(.*\)"$/\1/p')"
        [ -n "$wm_class" ] && xprop -id "$settings" _NET_WM_ICON 2>/dev/null | grep -q Icon && break
        sleep 0.2
    done
    check "$layout: StartupWMClass is the windows' WM_CLASS ($wm_class)" grep -qxF "StartupWMClass=$wm_class" "$entry"
    check "$layout: the settings window has a 32 × 32 icon" bash -c "xprop -id $settings _NET_WM_ICON | grep -q 'Icon (32 x 32)'"
    check "$layout: the tray menu is on the bus" wait_for 20 quietly tray_name
    check "$layout: the tray's id is the application's" test "$(item_property Id)" = "(<'app.lumeran.desktop'>,)"
    check "$layout: the tray icon is a symbolic icon by name" test "$(item_property IconName)" = "(<'lumeran-tray-symbolic'>,)"
    # Installed under a prefix outside the data folders, hosts are pointed at
    # the prefix's icons, never at a file written at start.
    theme_path="$(item_property IconThemePath | sed -n "s/(<'\(.*\)'>,)/\1/p")"
    check "$layout: the tray's theme path is the installed icons" test "$theme_path" = "$installed/share/icons"
    check "$layout: the tray's title is the product name" test "$(item_property Title)" = "(<'루메란'>,)"
    sleep 1
    import -window root "$shots/installed-settings-$layout.png"
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
    pid=""

    # The manifest names the files under the prefix; here they lie under the
    # staging root.
    sed "s|^|$root|" "$work/manifest-$layout" | xargs rm
    check "$layout: the uninstall from the manifest leaves no file" test -z "$(find "$root" -type f)"
done

# A reader that cannot be started: every capture copies, and the log says
# why, once.
root="$work/root-default"
installed="$root$prefix"
DESTDIR="$root" cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1
rm "$installed/libexec/lumeran/lumeran-atspi-reader"
rm -rf "$HOME/.local" "$HOME/.cache"
mkdir -p "$HOME/.local/share/app.lumeran.desktop"
printf '{"inviteCode":"test-code"}' >"$HOME/.local/share/app.lumeran.desktop/settings.json"
G_MESSAGES_DEBUG=lumeran "$installed/bin/lumeran" >"$work/app.out" 2>"$work/app.err" &
pid=$!
check "without its reader: the application starts" wait_for 60 pages_loaded "$work/app.out"
check "without its reader: the tray menu is on the bus" wait_for 20 quietly tray_name
log="$HOME/.local/state/app.lumeran.desktop/diagnostics.log"
# The captures are made from another application's window in front, as a
# user makes them; the application ignores the shortcut over its own.
xmessage -name lumeran-test-front "in front" 2>/dev/null &
front=$!
front_shown() { [ -n "$(xdotool search --classname lumeran-test-front 2>/dev/null)" ]; }
wait_for 10 front_shown
xdotool search --classname lumeran-test-front windowactivate --sync 2>/dev/null
for press in 1 2; do
    xdotool key --clearmodifiers shift+super+space
    wait_for 10 grep -q "via=" "$log" 2>/dev/null
    [ "$press" = 1 ] && wait_for 10 is_viewable "루메란" && xdotool key Escape
    sleep 1
    xdotool search --classname lumeran-test-front windowactivate --sync 2>/dev/null
done
kill "$front"
check "without its reader: both captures take the copy path" test "$(grep -c "via=copy" "$log" 2>/dev/null)" -eq 2
check "without its reader: the log says so once" \
    test "$(grep -c "grab: the accessibility reader $installed/libexec/lumeran/lumeran-atspi-reader cannot be started" "$log")" -eq 1
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
pid=""
echo "install tests: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
