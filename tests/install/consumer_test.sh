#!/usr/bin/env bash
# consumer_test.sh BUILD_DIR SOURCE_DIR [shared]
# Installs a build into a temporary prefix the way the README says, then
# builds a small project against it through both routes (CMake package and
# pkg-config, each a program and a shared object) and runs both programs on
# the installed Texture.bmp. The prefix is then moved, and both routes must
# still work from the new place.
# With "shared", BUILD_DIR is made here: the library alone, as a shared
# library, whose soname and symlinks are checked too.
set -euo pipefail
build=$1
src=$2
mode=${3:-static}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
# Quiet commands; their output is shown when they fail.
quiet() { local log=$tmp/cmd.log; "$@" > "$log" 2>&1 || { cat "$log" >&2; fail "$*"; }; }

if [ "$mode" = shared ]; then
    quiet cmake -S "$src" -B "$build" -DBUILD_SHARED_LIBS=ON -DIMAGELIB_BUILD_PROGRAMS=OFF \
        -DIMAGELIB_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release
    quiet cmake --build "$build" -j 4
fi

# The README's recipe, with HOME in the temporary folder.
export HOME=$tmp/home
quiet cmake --install "$build" --prefix "$HOME/.local"
prefix=$HOME/.local
test -f "$prefix/include/imagelib/Image.h" || fail "Image.h not installed"
test -f "$prefix/lib/cmake/imagelib/imagelibConfig.cmake" || fail "CMake package not installed"
test -f "$prefix/lib/pkgconfig/imagelib.pc" || fail "imagelib.pc not installed"
if [ "$mode" = shared ]; then
    lib=$(readlink -f "$prefix/lib/libimagelib.so")
    [ "$(basename "$lib")" = libimagelib.so.1.0.0 ] || fail "libimagelib.so points to $lib"
    soname=$(objdump -p "$lib" | awk '$1 == "SONAME" { print $2 }')
    [ "$soname" = libimagelib.so.1 ] || fail "soname is '$soname'"
    test -e "$prefix/lib/libimagelib.so.1" || fail "no libimagelib.so.1 link"
    test ! -e "$prefix/lib/libimagelib.a" || fail "a static library beside the shared one"
else
    for prog in game_textured game_sound sphere_demo imagetool; do
        test -x "$prefix/bin/$prog" || fail "missing installed program $prog"
    done
    test -f "$prefix/share/imagelib-demos/Texture.bmp" || fail "Texture.bmp not installed"
    test -f "$prefix/share/imagelib-demos/helicopter.wav" || fail "helicopter.wav not installed"
fi

# A 2 x 2 24-bit BMP for the consumers to read.
input=$tmp/in.bmp
{
    printf 'BM\x46\0\0\0\0\0\0\0\x36\0\0\0'                 # file header: 70 bytes, pixels at 54
    printf '\x28\0\0\0\2\0\0\0\2\0\0\0\1\0\x18\0'            # 40-byte info, 2 x 2, 24 bits
    printf '\0\0\0\0\x10\0\0\0\x13\x0b\0\0\x13\x0b\0\0\0\0\0\0\0\0\0\0'
    printf '\0\0\xff\0\xff\0\0\0\xff\0\0\xff\xff\xff\0\0'      # two rows of 6 bytes + padding
} > "$input"

# consumers NAME: builds the consumer both ways under $tmp/NAME and runs both
# programs; the shared library is found through the build's own paths.
consumers() {
    local dir=$tmp/$1 out out2
    mkdir -p "$dir"
    quiet cmake -S "$src/tests/install/consumer" -B "$dir/cmake" -DCMAKE_PREFIX_PATH="$HOME/.local"
    quiet cmake --build "$dir/cmake"
    test -f "$dir/cmake/libconsumer_plugin.so" || fail "CMake route: no shared object"
    out=$(cd "$dir" && "$dir/cmake/consumer" "$input" out.bmp) || fail "CMake consumer: $out"
    # The README's pkg-config route, word for word.
    export PKG_CONFIG_PATH="$HOME/.local/lib/pkgconfig"
    quiet g++ -std=c++17 "$src/tests/install/consumer/main.cpp" $(pkg-config --cflags --libs imagelib) \
        -o "$dir/consumer_pc"
    quiet g++ -std=c++17 -shared -fPIC "$src/tests/install/consumer/plugin.cpp" \
        $(pkg-config --cflags --libs imagelib) -o "$dir/libplugin_pc.so"
    unset PKG_CONFIG_PATH
    out2=$(cd "$dir" && LD_LIBRARY_PATH="$HOME/.local/lib" "$dir/consumer_pc" "$input" out2.bmp) ||
        fail "pkg-config consumer: $out2"
    [ "$out" = "$out2" ] || fail "the two consumers print '$out' and '$out2'"
    [ "$out" = 2x2 ] || fail "the consumers print '$out', not 2x2"
    cmp -s "$dir/out.bmp" "$dir/out2.bmp" || fail "the two consumers write different files"
    echo "$1: both routes print $out"
}

consumers installed
# The same tree moved elsewhere: nothing in it may name the old prefix.
old=$HOME/.local
export HOME=$tmp/home2
mkdir -p "$HOME"
mv "$old" "$HOME/.local"
if grep -rl "$old" "$HOME/.local"; then
    fail "files above name the first prefix $old"
fi
consumers moved
