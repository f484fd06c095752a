#!/usr/bin/env bash
# The areas include one another in one direction only, and the application's
# areas include no GTK, WebKit or X11 header: a file that reaches past its
# area's list fails with its name and the include.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
declare -A allowed=(
    [base]="base"
    [shell]="shell base"
    [platform]="platform base"
    [core]="core shell platform base"
    [capture]="capture core shell platform base"
    [rewrite]="rewrite core shell base"
    [commands]="commands capture rewrite core shell platform base"
    [shell/gtk]="shell/gtk shell base"
    [platform/x11]="platform/x11 platform shell base"
    [startup]="startup commands capture rewrite core shell/gtk shell platform/x11 platform base"
)
# Toolkit and display headers belong to the real shell and platform only.
toolkit='^#include <(gtk|gdk|webkit2|X11|atspi|glib|gio)[/.-]'
native_areas="shell/gtk platform/x11 startup"
faults=0
checked=0
for area in "${!allowed[@]}"; do
    for file in "$root/src/$area"/*.h "$root/src/$area"/*.cpp; do
        [ -e "$file" ] || continue
        checked=$((checked + 1))
        while read -r include; do
            target="${include%/*}"
            case "$include" in shell/gtk/*) target=shell/gtk ;; platform/x11/*) target=platform/x11 ;; esac
            [ "$target" = "$include" ] && continue  # a generated header beside no area
            if [[ " ${allowed[$area]} " != *" $target "* ]]; then
                echo "${file#"$root"/} includes $include: $area may not include $target"
                faults=$((faults + 1))
            fi
        done < <(sed -n 's/^#include "\([^"]*\)".*/\1/p' "$file")
        if [[ " $native_areas " != *" $area "* ]] && grep -Eq "$toolkit" "$file"; then
            echo "${file#"$root"/} includes a toolkit or display header: $(grep -Eo "$toolkit[^>]*>" "$file" | head -1)"
            faults=$((faults + 1))
        fi
    done
done
echo "layering: $checked files checked, $faults faults"
[ "$checked" -gt 0 ] && [ "$faults" -eq 0 ]
