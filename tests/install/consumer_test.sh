#!/usr/bin/env bash
# consumer_test.sh BUILD_DIR SOURCE_DIR: installs the build into a temporary
# prefix, then builds a small project against it twice (CMake package and
# pkg-config) and runs both on a BMP made by the installed data files.
set -euo pipefail
build=$1
src=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" > "$tmp/install.log"
test -f "$tmp/prefix/include/imagelib/Image.h"
test -f "$tmp/prefix/lib/cmake/imagelib/imagelibConfig.cmake" || test -f "$tmp/prefix/lib/"*/cmake/imagelib/imagelibConfig.cmake
for prog in game_textured game_sound sphere_demo imagetool; do
    test -x "$tmp/prefix/bin/$prog" || { echo "missing installed program $prog"; exit 1; }
done
test -f "$tmp/prefix/share/imagelib-demos/Texture.bmp"
test -f "$tmp/prefix/share/imagelib-demos/helicopter.wav"

cmake -S "$src/tests/install/consumer" -B "$tmp/consumer" -DCMAKE_PREFIX_PATH="$tmp/prefix" > "$tmp/configure.log"
cmake --build "$tmp/consumer" > "$tmp/build.log"
out=$("$tmp/consumer/consumer" "$tmp/prefix/share/imagelib-demos/Texture.bmp" "$tmp/out.bmp")
echo "cmake consumer: $out"
test -s "$tmp/out.bmp"

pcdir=$(dirname "$(find "$tmp/prefix" -name imagelib.pc | head -n1)")
# The .pc file names the configured prefix; point pkg-config at the temporary one.
flags=$(PKG_CONFIG_PATH="$pcdir" pkg-config --define-variable=prefix="$tmp/prefix" --cflags --libs imagelib)
g++ -std=c++17 "$src/tests/install/consumer/main.cpp" $flags -o "$tmp/consumer_pc"
out2=$("$tmp/consumer_pc" "$tmp/prefix/share/imagelib-demos/Texture.bmp" "$tmp/out2.bmp")
test "$out" = "$out2"
cmp "$tmp/out.bmp" "$tmp/out2.bmp"
echo "pkg-config consumer: $out2"
