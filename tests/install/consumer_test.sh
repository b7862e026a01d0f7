#!/usr/bin/env bash
# consumer_test.sh BUILD_DIR SOURCE_DIR [shared]
# Installs a build into a temporary prefix the way the README says, then
# builds a small project against it through both routes (CMake package and
# pkg-config, each a program, a shared object, a version printer and a
# program on the gl library) and runs the programs. The core route must
# bring in no OpenGL: no -lGL from pkg-config, no OpenGL library in what the
# core programs need, no OpenGL search from find_package(imagelib). The prefix is
# then moved, and both routes must still work from the new place; a copy
# without the gl library must report the gl component missing.
# With "shared", BUILD_DIR is made here: the libraries as shared libraries
# (their sonames, symlinks and exported symbols are checked too) and the
# programs on them, without the tests.
set -euo pipefail
build=$1
src=$2
mode=${3:-static}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
# Quiet commands; their output is shown when they fail.
quiet() { local log=$tmp/cmd.log; "$@" > "$log" 2>&1 || { cat "$log" >&2; fail "$*"; }; }
# needed FILE: the shared objects FILE needs, one a line.
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
# The OpenGL libraries (libGL, or GLVND's libOpenGL and libGLX).
opengl='^lib(GL|OpenGL|GLX)\.so'

version=$(sed -n 's/^project(imagelib_demos VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
[ -n "$version" ] || fail "no project version in $src/CMakeLists.txt"

if [ "$mode" = shared ]; then
    quiet cmake -S "$src" -B "$build" -DBUILD_SHARED_LIBS=ON -DIMAGELIB_BUILD_PROGRAMS=ON -DIMAGELIB_BUILD_TESTS=OFF \
        -DCMAKE_BUILD_TYPE=Release
    quiet cmake --build "$build" -j 4
fi

# The README's recipe, with HOME in the temporary folder.
export HOME=$tmp/home
quiet cmake --install "$build" --prefix "$HOME/.local"
prefix=$HOME/.local
for file in include/imagelib/Image.h include/imagelib/ImageExport.h include/imagelib/ImageVersion.h include/imagelib/ImageStream.h include/imagelib/ImageStreamLabels.h \
            include/imagelib/Texture.h lib/cmake/imagelib/imagelibConfig.cmake \
            lib/cmake/imagelib/imagelibTargets.cmake lib/cmake/imagelib/imagelibGLTargets.cmake \
            lib/pkgconfig/imagelib.pc lib/pkgconfig/imagelib-gl.pc; do
    test -f "$prefix/$file" || fail "$file not installed"
done
if [ "$mode" = shared ]; then
    for name in imagelib imagelib-gl; do
        lib=$(readlink -f "$prefix/lib/lib$name.so")
        [ "$(basename "$lib")" = "lib$name.so.$version" ] || fail "lib$name.so points to $lib"
        soname=$(objdump -p "$lib" | awk '$1 == "SONAME" { print $2 }')
        [ "$soname" = "lib$name.so.${version%%.*}" ] || fail "lib$name soname is '$soname'"
        test -e "$prefix/lib/$soname" || fail "no $soname link"
        test ! -e "$prefix/lib/lib$name.a" || fail "a static lib$name beside the shared one"
        # Hidden visibility: the public classes and nothing of the internals.
        nm -DC --defined-only "$lib" > "$tmp/exports.txt"
        if grep imagelib_detail "$tmp/exports.txt"; then
            fail "lib$name exports the internals above"
        fi
    done
    core=$(readlink -f "$prefix/lib/libimagelib.so")
    gl=$(readlink -f "$prefix/lib/libimagelib-gl.so")
    nm -DC --defined-only "$core" > "$tmp/exports.txt"
    for symbol in 'CImage::LoadAnyBMP(char const\*)' 'CImage::Smooth()' 'CBlobGroup::AnalizeBW(' \
                  'RGBValue::Distance(' 'HLSValue::Distance(' 'RGBValue::white' 'typeinfo for CBlob'; do
        grep -q " $symbol" "$tmp/exports.txt" || fail "libimagelib does not export $symbol"
    done
    grep -q ' CTexture::Enable()' <<< "$(nm -DC --defined-only "$gl")" || fail "libimagelib-gl does not export CTexture"
    if needed "$core" | grep -E "$opengl"; then fail "libimagelib needs OpenGL"; fi
    gl_needs=$(needed "$gl")
    grep -qx "libimagelib.so.${version%%.*}" <<< "$gl_needs" || fail "libimagelib-gl does not need libimagelib"
    grep -Eq "$opengl" <<< "$gl_needs" || fail "libimagelib-gl does not need OpenGL"
    grep -qx "libimagelib.so.${version%%.*}" <<< "$(needed "$prefix/bin/imagetool")" ||
        fail "imagetool does not need libimagelib"
fi
for prog in game_textured game_sound sphere_demo imagetool; do
    test -x "$prefix/bin/$prog" || fail "missing installed program $prog"
done
test -f "$prefix/share/imagelib-demos/Texture.bmp" || fail "Texture.bmp not installed"
test -f "$prefix/share/imagelib-demos/helicopter.wav" || fail "helicopter.wav not installed"
tool=$("$prefix/bin/imagetool" --version) || fail "imagetool --version exits with $?"
[[ "$tool" =~ ^"imagetool $version (simd: "[a-z0-9]+")"$ ]] ||
    fail "imagetool --version prints '$tool', not 'imagetool $version (simd: TARGET)'"

# pkg-config: the core without OpenGL, the gl library with it, one version.
export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
libs=$(pkg-config --libs imagelib)
[[ " $libs " == *" -limagelib "* ]] || fail "pkg-config --libs imagelib gives '$libs'"
[[ " $libs " != *" -lGL "* ]] || fail "pkg-config --libs imagelib gives -lGL: '$libs'"
gl_libs=$(pkg-config --libs imagelib-gl)
[[ " $gl_libs " == *" -limagelib-gl "*"-lGL "*"-limagelib "* ]] ||
    fail "pkg-config --libs imagelib-gl gives '$gl_libs'"
for pc in imagelib imagelib-gl; do
    [ "$(pkg-config --modversion $pc)" = "$version" ] || fail "$pc.pc version $(pkg-config --modversion $pc)"
done
unset PKG_CONFIG_PATH

# components NAME PREFIX ARGS...: the components project configured on PREFIX
# with ARGS; its messages in $tmp/NAME.log.
components() {
    local name=$1 where=$2
    shift 2
    cmake -S "$src/tests/install/components" -B "$tmp/$name" -DCMAKE_PREFIX_PATH="$where" "$@" \
        > "$tmp/$name.log" 2>&1
}
expect_line() { grep -q -- "$2" "$tmp/$1.log" || { cat "$tmp/$1.log" >&2; fail "$1: no '$2'"; }; }
components core "$prefix" || fail "find_package(imagelib): $(cat "$tmp/core.log")"
for line in "target imagelib::imagelib: yes" "target imagelib::gl: no" "target Threads::Threads: yes" \
            "target OpenGL::GL: no" "OpenGL looked for: no"; do
    expect_line core "$line"
done
components gl "$prefix" -DIMAGELIB_COMPONENTS=gl || fail "COMPONENTS gl: $(cat "$tmp/gl.log")"
for line in "target imagelib::gl: yes" "target OpenGL::GL: yes" "component gl found: TRUE"; do
    expect_line gl "$line"
done
if components unknown "$prefix" -DIMAGELIB_COMPONENTS=glut; then fail "COMPONENTS glut configured"; fi
expect_line unknown "unknown component glut"

# A 2 x 2 24-bit BMP for the consumers to read.
input=$tmp/in.bmp
{
    printf 'BM\x46\0\0\0\0\0\0\0\x36\0\0\0'                 # file header: 70 bytes, pixels at 54
    printf '\x28\0\0\0\2\0\0\0\2\0\0\0\1\0\x18\0'            # 40-byte info, 2 x 2, 24 bits
    printf '\0\0\0\0\x10\0\0\0\x13\x0b\0\0\x13\x0b\0\0\0\0\0\0\0\0\0\0'
    printf '\0\0\xff\0\xff\0\0\0\xff\0\0\xff\xff\xff\0\0'      # two rows of 6 bytes + padding
} > "$input"

# check_needs KIND PROGRAM: what PROGRAM needs, by kind: core (the core
# library when shared, no OpenGL), header (macros only: no OpenGL), gl (the
# gl library when shared).
check_needs() {
    local list
    list=$(needed "$2")
    if [ "$1" != gl ] && grep -E "$opengl" <<< "$list"; then fail "$2 needs OpenGL"; fi
    if [ "$mode" = shared ]; then
        case $1 in
            core) grep -qx "libimagelib.so.${version%%.*}" <<< "$list" || fail "$2 does not need libimagelib" ;;
            gl) grep -qx "libimagelib-gl.so.${version%%.*}" <<< "$list" || fail "$2 does not need libimagelib-gl" ;;
        esac
    fi
}

# consumers NAME: builds the consumer both ways under $tmp/NAME and runs the
# programs; the shared libraries are found through the build's own paths.
consumers() {
    local dir=$tmp/$1 out out2 kind prog msg status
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
    quiet g++ -std=c++17 "$src/tests/install/consumer/version.cpp" $(pkg-config --cflags --libs imagelib) \
        -o "$dir/version_pc"
    quiet g++ -std=c++17 "$src/tests/install/consumer/gl.cpp" $(pkg-config --cflags --libs imagelib-gl) \
        -o "$dir/gl_pc"
    unset PKG_CONFIG_PATH
    out2=$(cd "$dir" && LD_LIBRARY_PATH="$HOME/.local/lib" "$dir/consumer_pc" "$input" out2.bmp) ||
        fail "pkg-config consumer: $out2"
    [ "$out" = "$out2" ] || fail "the two consumers print '$out' and '$out2'"
    [ "$out" = 2x2 ] || fail "the consumers print '$out', not 2x2"
    cmp -s "$dir/out.bmp" "$dir/out2.bmp" || fail "the two consumers write different files"
    for prog in cmake/consumer consumer_pc cmake/libconsumer_plugin.so libplugin_pc.so; do
        check_needs core "$dir/$prog"
    done
    for prog in cmake/consumer_version version_pc; do
        check_needs header "$dir/$prog"
        out=$(LD_LIBRARY_PATH="$HOME/.local/lib" "$dir/$prog") || fail "$prog: $out"
        [ "$out" = "$version $version" ] || fail "$prog prints '$out', not '$version $version'"
    done
    for prog in cmake/consumer_gl gl_pc; do
        check_needs gl "$dir/$prog"
        out=$(LD_LIBRARY_PATH="$HOME/.local/lib" "$dir/$prog" 2>&1) || fail "$prog: $out"
        [ "$out" = "no texture" ] || fail "$prog prints '$out'"
        # The gl library's precondition handler, which it cannot take from
        # a shared core library.
        status=0
        msg=$(LD_LIBRARY_PATH="$HOME/.local/lib" "$dir/$prog" enable 2>&1) || status=$?
        [ "$status" -ge 128 ] || fail "$prog enable: exit status $status, output '$msg'"
        [[ "$msg" =~ ^Texture\.cpp:[0-9]+:\ Enable:\ Assertion\ \'Textura\ no\ creada\'\ failed\.$ ]] ||
            fail "$prog enable prints '$msg'"
    done
    echo "$1: both routes print 2x2, version $version, the gl programs run without a context"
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

# The tree as a build without OpenGL installs it: the core still found, the
# gl component reported missing when required and left out when optional.
nogl=$tmp/nogl
cp -a "$HOME/.local" "$nogl"
rm "$nogl"/lib/cmake/imagelib/imagelibGLTargets*.cmake "$nogl"/lib/libimagelib-gl.* \
   "$nogl/include/imagelib/Texture.h" "$nogl/lib/pkgconfig/imagelib-gl.pc"
components nogl_core "$nogl" || fail "find_package(imagelib) without gl: $(cat "$tmp/nogl_core.log")"
expect_line nogl_core "target imagelib::imagelib: yes"
if components nogl_gl "$nogl" -DIMAGELIB_COMPONENTS=gl; then fail "COMPONENTS gl configured without gl"; fi
expect_line nogl_gl "component gl: this imagelib was installed without it"
components nogl_optional "$nogl" -DIMAGELIB_OPTIONAL=gl || fail "OPTIONAL_COMPONENTS gl: $(cat "$tmp/nogl_optional.log")"
for line in "target imagelib::imagelib: yes" "target imagelib::gl: no" "component gl found: FALSE"; do
    expect_line nogl_optional "$line"
done
echo "without gl: the core found, the gl component reported missing"
