# Cross build for 64-bit Arm Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu). Libraries come from Debian's multiarch packages
# (libhwy-dev:arm64, libgtest-dev:arm64 in /usr/lib/aarch64-linux-gnu);
# the programs and tests run under qemu-user (qemu-aarch64-run.sh), which
# CMake and CTest put in front of every test command. QEMU_CPU picks the
# emulated processor at run time (e.g. cortex-a72: NEON only; max: SVE2).
# They load Debian's arm64 C library (libc6:arm64, /lib/ld-linux-aarch64.so.1),
# not the cross compiler's copy in /usr/aarch64-linux-gnu: under qemu 7.2 a
# forked child of that one spins forever, which hangs every death test.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Multiarch: find_package and find_library look in lib/aarch64-linux-gnu.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# The cross C library in /usr/aarch64-linux-gnu, the multiarch packages in
# /usr; host programs (tools the build runs) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu /usr)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(IMAGELIB_QEMU_AARCH64 qemu-aarch64)
if(IMAGELIB_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/qemu-aarch64-run.sh)
endif()
