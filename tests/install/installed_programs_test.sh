#!/usr/bin/env bash
# installed_programs_test.sh BUILD_DIR FIND_WINDOW (needs DISPLAY): installs the build,
# moves the installed tree, and starts its programs from an empty folder:
# they find their data files in the moved tree's share/imagelib-demos, and
# without them each says once where it looked.
set -euo pipefail
build=$1
find_window=$2   # find_window TITLE: the window ids, passing over vanishing windows
tmp=$(mktemp -d)
pid=
cleanup() { [ -z "$pid" ] || kill -KILL "$pid" 2>/dev/null || true; rm -rf "$tmp"; }
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$tmp/first" > "$tmp/install.log"
mv "$tmp/first" "$tmp/moved"
prefix=$tmp/moved
data=$prefix/share/imagelib-demos
mkdir "$tmp/cwd"
cd "$tmp/cwd"
export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=$tmp/played.raw

title() { case $1 in sphere_demo) echo Corvenna ;; *) echo Zarvelo ;; esac; }
# start PROGRAM: once no window has its title (a killed program's window
# lingers until the X server has cleaned up), so the next one found is its.
start() {
    wait_for 60 no_window "$(title "$1")" || fail "an earlier $(title "$1") window stays open"
    "$prefix/bin/$1" 2> "$tmp/$1.raw_err" &
    pid=$!
}
# stop PROGRAM: the program must still be running; its stderr goes to
# $tmp/PROGRAM.err without the disk audio driver's own two notices.
# (SIGKILL: it ends at once, whatever the program is doing.)
stop() {
    kill -0 "$pid" 2>/dev/null || fail "$1 ended: $(cat "$tmp/$1.raw_err")"
    kill -KILL "$pid"
    wait "$pid" 2>/dev/null || true
    pid=
    grep -v -e '^CRITICAL: You are using the SDL disk i/o audio driver!$' \
        -e '^CRITICAL:  Writing to file \[.*\]\.$' "$tmp/$1.raw_err" > "$tmp/$1.err" || true
}
# wait_for SECONDS COMMAND...: polls until the command succeeds.
wait_for() {
    local end=$((SECONDS + $1)); shift
    until "$@"; do [ $SECONDS -lt $end ] || return 1; sleep 0.1; done
}
has_line() { [ "$(wc -l < "$1")" -ge 1 ]; }
has_sound() { [ -f "$1" ] && [ "$(tr -d '\0' < "$1" | wc -c)" -gt 0 ]; }
no_window() { ! "$find_window" "$1" > /dev/null; }
# wait_window PROGRAM: waits for the running program's window.
wait_window() {
    wait_for 60 "$find_window" "$(title "$1")" > "$tmp/win" ||
        fail "no $1 window; $(kill -0 "$pid" 2>/dev/null && echo running || echo ended), stderr: $(cat "$tmp/$1.raw_err")"
}
press_f5() {
    wait_window game_sound
    # Found: its window takes key events, handled once the main loop runs.
    xdotool key --window "$(head -n1 "$tmp/win")" F5 2>/dev/null
}

# With the data files: no message, and game_sound plays the file.
for prog in game_textured sphere_demo; do
    start "$prog"
    wait_window "$prog"
    sleep 2   # time to load, draw and (wrongly) complain
    stop "$prog"
    [ ! -s "$tmp/$prog.err" ] || fail "$prog with its data files: $(cat "$tmp/$prog.err")"
done
start game_sound
press_f5
# The capture starts with the paused device's silence; then the samples come.
wait_for 60 has_sound "$tmp/played.raw" || fail "game_sound played no sound: $(cat "$tmp/game_sound.raw_err")"
stop game_sound
[ ! -s "$tmp/game_sound.err" ] || fail "game_sound with its data file: $(cat "$tmp/game_sound.err")"

# Without them: one line naming both places.
rm "$data/Texture.bmp" "$data/helicopter.wav"
for prog in game_textured sphere_demo; do
    start "$prog"
    wait_for 60 has_line "$tmp/$prog.raw_err" || fail "$prog without Texture.bmp said nothing"
    sleep 1
    stop "$prog"
    case $prog in
        game_textured) rest="running without the textured square" ;;
        sphere_demo) rest="drawing without its texture" ;;
    esac
    expected="$prog: cannot load \"Texture.bmp\" from the working directory or $data; $rest"
    [ "$(cat "$tmp/$prog.err")" = "$expected" ] || fail "$prog says '$(cat "$tmp/$prog.err")'"
done
start game_sound
press_f5
wait_for 60 has_line "$tmp/game_sound.raw_err" || fail "game_sound without helicopter.wav said nothing"
stop game_sound
expected="sound: cannot play \"helicopter.wav\": No such file or directory (looked in the working directory or $data)"
[ "$(cat "$tmp/game_sound.err")" = "$expected" ] || fail "game_sound says '$(cat "$tmp/game_sound.err")'"
echo "installed programs found their data in $data, and named both places without it"
