# Sourced by ./run and ./test: installs the Debian packages that are missing.
# As root it uses apt-get; otherwise sudo apt-get; if neither is possible it
# names the packages and stops.

ensure_packages() {
    local missing=()
    local p
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing missing packages: ${missing[*]}"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        if command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
            sudo="sudo"
        elif command -v sudo >/dev/null 2>&1 && [ -t 0 ]; then
            sudo="sudo"
        else
            echo "error: these Debian packages are missing and cannot be installed without root or sudo:" >&2
            echo "  ${missing[*]}" >&2
            echo "Install them with: sudo apt-get install ${missing[*]}" >&2
            exit 1
        fi
    fi
    export DEBIAN_FRONTEND=noninteractive
    # A package of another architecture (name:arm64) needs that architecture
    # in dpkg's list before apt-get update fetches its package lists.
    local arch
    for arch in $(printf '%s\n' "${missing[@]}" | sed -n 's/^[^:]*:\(.*\)$/\1/p' | sort -u); do
        if ! dpkg --print-foreign-architectures | grep -qx "$arch" && [ "$arch" != "$(dpkg --print-architecture)" ]; then
            echo "Adding the $arch architecture to dpkg"
            $sudo dpkg --add-architecture "$arch"
        fi
    done
    # apt's own output (progress, one line per unpacked package) is kept out
    # of sight, and shown only when the installation fails.
    local log
    log=$(mktemp)
    $sudo apt-get update -q > "$log" 2>&1 || true
    if ! $sudo apt-get install -y -q "${missing[@]}" >> "$log" 2>&1; then
        tail -n 40 "$log" >&2
        echo "error: could not install: ${missing[*]} (apt's output above)" >&2
        rm -f "$log"
        exit 1
    fi
    rm -f "$log"
    echo "Installed: ${missing[*]}"
}

# Packages for building and running the programs.
RUN_PACKAGES=(cmake g++ make freeglut3-dev libgl-dev libgl1-mesa-dri libsdl2-dev libasound2-dev libhwy-dev
              xvfb xauth imagemagick libstb-dev zlib1g-dev libpng-dev libjpeg62-turbo-dev libgif-dev libtiff-dev libdeflate-dev)
# Packages the tests need on top of those.
TEST_PACKAGES=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev strace
               xdotool x11-utils pkg-config python3-pil acl chromium)

# Packages of the aarch64 cross stage (x86 hosts): the cross compiler, the
# emulator, and the arm64 libraries from Debian's multiarch (their C library,
# libc6:arm64, is the one the tests run on under qemu).
CROSS_PACKAGES=(g++-aarch64-linux-gnu qemu-user libc6:arm64 libhwy-dev:arm64 libgtest-dev:arm64 libgmock-dev:arm64)
# Packages of the WebAssembly build (Debian's emscripten brings Node).
WASM_PACKAGES=(emscripten libhwy-dev)
# Packages of the web pages (./run --web): the WebAssembly build, and Node
# for the generators at build time and the server.
WEB_PACKAGES=(cmake make "${WASM_PACKAGES[@]}" nodejs)

JOBS=$(nproc 2>/dev/null || echo 2)
