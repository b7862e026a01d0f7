#!/usr/bin/env bash
# optional_parts_test.sh SOURCE_DIR: a top-level configure on a machine
# without GoogleTest, Google Benchmark or a libFuzzer compiler (hidden from
# CMake here) goes on, names each part it leaves out, and leaves the
# programs and the install rules in place.
set -euo pipefail
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAILED: $*" >&2; cat "$tmp/configure.log" >&2; exit 1; }
cmake -S "$src" -B "$tmp/build" -DCMAKE_CXX_COMPILER=g++ \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
    -DIMAGELIB_BUILD_BENCH=ON -DIMAGELIB_BUILD_FUZZ=ON > "$tmp/configure.log" 2>&1 ||
    fail "configure stopped"
for part in "leaving out the tests" "leaving out the benchmarks" "leaving out the fuzz targets"; do
    grep -q "$part" "$tmp/configure.log" || fail "no notice '$part'"
done
ctest --test-dir "$tmp/build" -N > "$tmp/tests.txt"
grep -q "Total Tests: 0" "$tmp/tests.txt" || fail "tests registered without GoogleTest"
cmake --build "$tmp/build" --target help > "$tmp/targets.txt"
for target in game_textured game_sound sphere_demo imagetool install; do
    grep -q "\.\.\. $target\$" "$tmp/targets.txt" || fail "no target $target"
done
if grep -Eq "_test$|_bench$|^\.\.\. fuzz_" "$tmp/targets.txt"; then
    fail "a test, benchmark or fuzz target is still configured"
fi
echo "configure without the test tools: tests, benchmarks and fuzz targets left out, programs kept"
