#!/usr/bin/env bash
# Every file or folder the architecture note names in backticks exists, so the
# note cannot drift from the tree unnoticed. Patterns such as
# `cmake/<area>.cmake` are not paths and are left out.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
note="$root/docs/ARCHITECTURE.md"
missing=0
named=0
while read -r path; do
    named=$((named + 1))
    if [ ! -e "$root/$path" ]; then
        echo "docs/ARCHITECTURE.md names $path, which does not exist"
        missing=$((missing + 1))
    fi
done < <(grep -o '`[^`<>]*/[^`<>]*`' "$note" | tr -d '`' | sort -u)
echo "architecture note: $named paths named, $missing missing"
[ "$named" -gt 0 ] && [ "$missing" -eq 0 ]
