#!/bin/sh
# qemu-aarch64-run.sh PROGRAM [ARGS...]: runs an aarch64 program under
# qemu-user, the emulator the cross toolchain file gives CTest. The program
# sees this script as its argv[0]: a program that runs itself again
# (GoogleTest's threadsafe death tests execute argv[0]) comes back here and
# so under qemu, since the kernel runs no aarch64 file without binfmt_misc.
# The program's path goes down to such a child in IMAGELIB_QEMU_PROGRAM.
if [ -z "${IMAGELIB_QEMU_PROGRAM:-}" ]; then
    IMAGELIB_QEMU_PROGRAM=$1
    export IMAGELIB_QEMU_PROGRAM
    shift
fi
exec qemu-aarch64 -0 "$0" "$IMAGELIB_QEMU_PROGRAM" "$@"
