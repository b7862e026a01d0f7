#!/usr/bin/env bash
# web_build.sh [SITE_DIR]: builds the three programs as web pages with
# Debian's emscripten into SITE_DIR (default build/web): game_textured.html,
# game_sound.html, sphere_demo.html with their files, and index.html. The
# CMake tree is SITE_DIR-tree beside it; the data files are made there by
# the project's own generators, run under Node. The library and the
# programs are built with threads (-pthread), SIMD128 and exceptions, as in
# the WebAssembly test build (scripts/wasm_build.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
site=${1:-build/web}
tree="$site-tree"
jobs=$(nproc 2>/dev/null || echo 2)
. scripts/emscripten_env.sh
mkdir -p "$site"
site=$(cd "$site" && pwd)
emcmake cmake -S . -B "$tree" -DCMAKE_BUILD_TYPE=Release -DIMAGELIB_BUILD_TESTS=OFF -DIMAGELIB_BUILD_EXAMPLES=OFF \
    -DIMAGELIB_NO_LINUX_IO=ON -DCMAKE_CXX_FLAGS="-pthread" -DCMAKE_EXE_LINKER_FLAGS="-pthread" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$WASM_NODE_EMULATOR" -DIMAGELIB_WEB_SITE_DIR="$site"
cmake --build "$tree" -j "$jobs" --target web_pages
