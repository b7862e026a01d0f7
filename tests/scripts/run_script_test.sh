#!/usr/bin/env bash
# run_script_test.sh SOURCE_DIR: ./run's arguments and output, in a copy of
# the script whose cmake is a stand-in (it prints many lines and makes the
# program, a script that names itself).
set -euo pipefail
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

mkdir -p "$tmp/tree/scripts" "$tmp/bin"
cp "$src/run" "$tmp/tree/run"
cp "$src/scripts/deps.sh" "$tmp/tree/scripts/deps.sh"
cat > "$tmp/bin/cmake" <<'SCRIPT'
#!/usr/bin/env bash
for i in $(seq 60); do echo "[ $i%] Built target part$i"; done
if [ "$1" = --build ]; then
    for p in game/game_textured game/game_sound sphere_demo/sphere_demo; do
        mkdir -p "build/release/$(dirname $p)" build/release/data
        printf '#!/bin/sh\necho "%s ran"\n' "$(basename $p)" > "build/release/$p"
        chmod +x "build/release/$p"
    done
fi
SCRIPT
chmod +x "$tmp/bin/cmake"
# Every package the script wants counts as installed.
printf '#!/bin/sh\nprintf "install ok installed"\n' > "$tmp/bin/dpkg-query"
chmod +x "$tmp/bin/dpkg-query"
run() { PATH="$tmp/bin:$PATH" DISPLAY=:0 "$tmp/tree/run" "$@"; }

# Usage errors: status 2, a message naming the problem, nothing built.
for args in "sphere_demo game_sound" "game_textured game_textured" "--headless sphere_demo game_sound"; do
    status=0
    run $args > "$tmp/out" 2> "$tmp/err" || status=$?
    [ $status -eq 2 ] || fail "'./run $args' exits $status, not 2"
    grep -q "one program at a time" "$tmp/err" || fail "'./run $args' says: $(cat "$tmp/err")"
    [ ! -s "$tmp/out" ] || fail "'./run $args' prints: $(cat "$tmp/out")"
done
[ ! -e "$tmp/tree/build" ] || fail "a usage error configured or built something"
status=0
run nosuchprog > /dev/null 2> "$tmp/err" || status=$?
[ $status -eq 2 ] && grep -q "unknown argument 'nosuchprog'" "$tmp/err" || fail "an unknown program: $status, $(cat "$tmp/err")"

# --web takes no program and no --headless; --build-only needs --web.
for args in "--web sphere_demo" "--web --headless" "--build-only" "--build-only game_sound"; do
    status=0
    run $args > "$tmp/out" 2> "$tmp/err" || status=$?
    [ $status -eq 2 ] || fail "'./run $args' exits $status, not 2"
    grep -q -- "--web" "$tmp/err" || fail "'./run $args' says: $(cat "$tmp/err")"
done
[ ! -e "$tmp/tree/build" ] || fail "a usage error configured or built something"

# --web --build-only: the web build's step line, its output in the log, the
# folder on the last line; no display needed. The stand-in build writes the
# folder it is given.
cat > "$tmp/tree/scripts/web_build.sh" <<'SCRIPT'
#!/usr/bin/env bash
for i in $(seq 30); do echo "[ $i%] Built target page$i"; done
mkdir -p "$1" && touch "$1/index.html"
SCRIPT
chmod +x "$tmp/tree/scripts/web_build.sh"
PATH="$tmp/bin:$PATH" DISPLAY= "$tmp/tree/run" --web --build-only > "$tmp/out" 2> "$tmp/err" ||
    fail "'./run --web --build-only' failed: $(cat "$tmp/err")"
expected="Building the web pages in build/web (log: build/logs/run-web-build.log)
Web pages: $tmp/tree/build/web"
[ "$(cat "$tmp/out")" = "$expected" ] || fail "'./run --web --build-only' prints:
$(cat "$tmp/out")"
[ -e "$tmp/tree/build/web/index.html" ] || fail "'./run --web --build-only' did not build into build/web"
[ "$(grep -c "Built target" "$tmp/tree/build/logs/run-web-build.log")" -eq 30 ] ||
    fail "build/logs/run-web-build.log lacks the output"
rm -rf "$tmp/tree/build"

# A run: one line per step, then the program; the build output in build/logs/.
run sphere_demo > "$tmp/out" 2> "$tmp/err" || fail "'./run sphere_demo' failed: $(cat "$tmp/err")"
expected="Configuring build/release (log: build/logs/run-configure.log)
Building sphere_demo (log: build/logs/run-build.log)
Running sphere_demo
sphere_demo ran"
[ "$(cat "$tmp/out")" = "$expected" ] || fail "'./run sphere_demo' prints:
$(cat "$tmp/out")"
[ ! -s "$tmp/err" ] || fail "'./run sphere_demo' writes on stderr: $(cat "$tmp/err")"
for log in run-configure run-build; do
    [ "$(grep -c "Built target" "$tmp/tree/build/logs/$log.log")" -eq 60 ] || fail "build/logs/$log.log lacks the output"
done
[ "$(run | tail -n 1)" = "game_textured ran" ] || fail "'./run' does not run game_textured"

# A failed build shows the end of its log and stops.
printf '#!/bin/sh\necho "compiler says no"\nexit 1\n' > "$tmp/bin/cmake"
status=0
run game_sound > "$tmp/out" 2> "$tmp/err" || status=$?
[ $status -ne 0 ] || fail "a failed configure is not a failure"
grep -q "compiler says no" "$tmp/err" || fail "a failed configure hides its output"
grep -q "ran" "$tmp/out" && fail "the program ran after a failed configure"
echo "run script: usage errors, steps and logs as expected"
