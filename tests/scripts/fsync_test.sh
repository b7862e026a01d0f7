#!/usr/bin/env bash
# fsync_test.sh SAVE_PROBE [IMAGETOOL]: saves ask the system to flush files
# to disk only when durable. strace counts the flush calls of save_probe
# (every save, both modes) and of imagetool without and with --sync.
# Exit 77 (skipped) where strace is missing or may not trace.
set -euo pipefail
probe=$1
tool=${2:-}
if ! command -v strace >/dev/null || ! strace -qq -o /dev/null true 2>/dev/null; then
    echo "strace is missing or may not trace here; skipped"
    exit 77
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
calls='fsync|fdatasync|sync_file_range|syncfs|sync|msync'

# Flush calls made by the command.
flushes() {
    strace -f -qq -e trace=fsync,fdatasync,sync_file_range,syncfs,sync,msync -o "$dir/log" "$@" >/dev/null
    grep -cE "(^|[^a-z_])($calls)\(" "$dir/log" || true
}

status=0
expect() {    # what, count, zero|some
    if { [ "$3" = zero ] && [ "$2" -ne 0 ]; } || { [ "$3" = some ] && [ "$2" -eq 0 ]; }; then
        echo "FAILED: $1 made $2 flush calls, expected $3"
        status=1
    else
        echo "$1: $2 flush calls"
    fi
}

mkdir "$dir/out"
expect "save_probe default" "$(flushes "$probe" default "$dir/out")" zero
expect "save_probe durable" "$(flushes "$probe" durable "$dir/out")" some
if [ -n "$tool" ]; then
    "$probe" default "$dir/out"
    expect "imagetool convert" "$(flushes "$tool" convert "$dir/out/a.bmp" "$dir/out/b.bmp")" zero
    expect "imagetool convert --sync" "$(flushes "$tool" convert "$dir/out/a.bmp" "$dir/out/b.bmp" --sync)" some
fi
exit $status
