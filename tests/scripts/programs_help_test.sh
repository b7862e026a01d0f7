#!/usr/bin/env bash
# programs_help_test.sh GAME_TEXTURED GAME_SOUND SPHERE_DEMO: --help lists
# each program's keys and exits 0 without a display (so without a window).
set -euo pipefail
fail() { echo "FAILED: $*" >&2; exit 1; }
check() {
    local bin=$1
    shift
    local out status=0
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$bin" --help 2>&1) || status=$?
    [ $status -eq 0 ] || fail "$(basename "$bin") --help exits $status: $out"
    local line
    for line in "usage: $(basename "$bin") [--help]" "Keys:" "$@"; do
        grep -qF -- "$line" <<<"$out" || fail "$(basename "$bin") --help lacks '$line':
$out"
    done
    echo "$out"
}
game_keys=("Escape, q" "spin the middle star" "F1, F2, F3, F4" "Page Up / Page Down" "Home / End" "Up / Down")
check "$1" "${game_keys[@]}" > /dev/null
check "$2" "${game_keys[@]}" "F5                   helicopter sound on / off" > /dev/null
check "$3" "Escape, q  quit" "finer sphere" "coarser sphere" > /dev/null
# F5 does nothing in game_textured, so its help does not name it.
if env -u DISPLAY "$1" --help | grep -q F5; then fail "game_textured --help names F5"; fi
# -h is the same.
[ "$(env -u DISPLAY "$3" -h)" = "$(env -u DISPLAY "$3" --help)" ] || fail "sphere_demo -h differs from --help"
echo "programs --help: keys listed, no window"
