#!/usr/bin/env bash
# The desktop wrappers give every run an accessibility bus of its own: two
# runs side by side, one of each wrapper, must each find a bus whose socket
# lies in the run's own runtime folder, two different buses, and nothing
# under the caller's home.
set -uo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home"
failures=0
passes=0
check() {
    local name="$1"; shift
    if "$@"; then passes=$((passes + 1)); echo "[ PASS ] $name"; else failures=$((failures + 1)); echo "[ FAIL ] $name"; fi
}

# What a run sees: its runtime folder and the address the bus launcher gives.
probe='echo "runtime=$XDG_RUNTIME_DIR"
echo "home=$HOME"
gdbus call --session -t 20 --dest org.a11y.Bus --object-path /org/a11y/bus --method org.a11y.Bus.GetAddress'
for wrapper in desktop/with_display.sh platform/x11/run_x11_tests.sh; do
    name="$(basename "$wrapper" .sh)"
    HOME="$work/home" XDG_RUNTIME_DIR="$work/shared-run" \
        "$here/$wrapper" bash -c "$probe" >"$work/$name.out" 2>"$work/$name.err" &
done
wait

runtime_of() { sed -n 's/^runtime=//p' "$work/$1.out"; }
bus_of() { grep -o "unix:path=[^,']*" "$work/$1.out" | sed 's/^unix:path=//'; }
for name in with_display run_x11_tests; do
    cat "$work/$name.out" "$work/$name.err"
    runtime="$(runtime_of "$name")"
    bus="$(bus_of "$name")"
    check "$name: an accessibility bus" test -n "$bus"
    check "$name: a runtime folder of its own" test -n "$runtime" -a "$runtime" != "$work/shared-run"
    check "$name: the bus socket in that folder" test "${bus#"$runtime"/at-spi/}" != "$bus"
    check "$name: the run's folders are gone afterwards" test ! -e "$runtime"
done
check "two different buses" test "$(bus_of with_display)" != "$(bus_of run_x11_tests)"
check "nothing under the caller's home" test -z "$(ls -A "$work/home")"
check "nothing under the caller's runtime folder" test ! -e "$work/shared-run"
echo "private bus tests: $passes passed, $failures failed"
[ "$failures" -eq 0 ]
