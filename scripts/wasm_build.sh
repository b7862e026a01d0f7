#!/usr/bin/env bash
# wasm_build.sh [--build-only] [BUILD_DIR]: builds the library for
# WebAssembly with Debian's emscripten, SIMD128 as its one SIMD target
# (default folder build/wasm), and runs its check program (simd_check: the
# dispatch, a kernel against its literal loop, the file code) under Node.
# The file code is built without the Linux calls (IMAGELIB_NO_LINUX_IO).
set -euo pipefail
cd "$(dirname "$0")/.."
run=1
if [ "${1:-}" = --build-only ]; then run=0; shift; fi
dir=${1:-build/wasm}
. scripts/emscripten_env.sh
emcmake cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DIMAGELIB_BUILD_TESTS=OFF \
    -DIMAGELIB_BUILD_PROGRAMS=OFF -DIMAGELIB_NO_LINUX_IO=ON
cmake --build "$dir" -j "$(nproc 2>/dev/null || echo 2)"
if [ $run -eq 1 ]; then
    wasm_node "$dir/tests/wasm/simd_check.js"
fi
