# Sourced by the WebAssembly builds: what Debian's emscripten (3.1.6) needs
# around it, and wasm_node to run its output.
#   EMSDK_PYTHON  emcc's Python (the package has no bundled one);
#   NODE_PATH     Debian's Node modules, where emcc's JavaScript optimiser
#                 finds acorn.
# The system libraries are the package's own, prebuilt and frozen
# (/usr/share/emscripten/cache): nothing is built or written there.
export EMSDK_PYTHON=${EMSDK_PYTHON:-/usr/bin/python3}
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}

# wasm_node PROGRAM.js [ARGS...]: runs an Emscripten program under Node.
# 3.1.6's output takes Node's fetch for a browser's and fails to load its
# .wasm file, unless Node leaves fetch out.
wasm_node() {
    node --no-experimental-fetch "$@"
}
# The same as CMake's CMAKE_CROSSCOMPILING_EMULATOR (a list).
WASM_NODE_EMULATOR="$(command -v node);--no-experimental-fetch"
