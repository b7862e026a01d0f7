#!/usr/bin/env bash
# wasm_build.sh [--build-only] [BUILD_DIR]: builds the library for
# WebAssembly with Debian's emscripten, SIMD128 as its one SIMD target
# (default folder build/wasm), with its check program (simd_check) and the
# library's tests (label wasm: one CTest test per program; death tests skip
# themselves, what cannot run under Node is left out by name:
# tests/imagelib/CMakeLists.txt), on GoogleTest built with emcc from
# Debian's source (/usr/src/googletest); then runs them under Node. The file
# code is built without the Linux calls (IMAGELIB_NO_LINUX_IO).
# Emscripten's threads (pthreads on Node's workers) carry the worker pool
# and the tests' own threads. Link options:
#   PROXY_TO_PTHREAD     main runs on a worker, so the main thread is free
#                        to start more workers while main waits on them;
#   PTHREAD_POOL_SIZE    workers made before main starts, more than the
#                        pool and the tests start: with fewer, the PPF
#                        reader's pipeline never finishes (FormatPaths.LoadPPF);
#   EXIT_RUNTIME         the program ends when main returns, workers or not;
#   ALLOW_MEMORY_GROWTH  the tests' images outgrow the first 16 MiB;
#   NODERAWFS            the tests' files are real files in their folder.
set -euo pipefail
cd "$(dirname "$0")/.."
run=1
if [ "${1:-}" = --build-only ]; then run=0; shift; fi
dir=${1:-build/wasm}
jobs=$(nproc 2>/dev/null || echo 2)
. scripts/emscripten_env.sh
link="-pthread -sPROXY_TO_PTHREAD -sPTHREAD_POOL_SIZE=20 -sEXIT_RUNTIME=1 -sALLOW_MEMORY_GROWTH=1 -sNODERAWFS=1 -Wno-pthreads-mem-growth"
gtest="$PWD/$dir/googletest"
if [ ! -f "$gtest/prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
    emcmake cmake -S /usr/src/googletest -B "$gtest" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_CXX_FLAGS="-pthread -fexceptions" -DCMAKE_INSTALL_PREFIX="$gtest/prefix"
    cmake --build "$gtest" -j "$jobs"
    cmake --install "$gtest"
fi
emcmake cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DIMAGELIB_BUILD_PROGRAMS=OFF -DIMAGELIB_NO_LINUX_IO=ON \
    -DCMAKE_CXX_FLAGS="-pthread" -DCMAKE_EXE_LINKER_FLAGS="$link" \
    -DGTest_DIR="$gtest/prefix/lib/cmake/GTest" -DCMAKE_CROSSCOMPILING_EMULATOR="$WASM_NODE_EMULATOR"
cmake --build "$dir" -j "$jobs" --target simd_check library_tests
if [ $run -eq 1 ]; then
    wasm_node "$dir/tests/wasm/simd_check.js"
    ctest --test-dir "$dir" -L wasm -j "$jobs"
fi
