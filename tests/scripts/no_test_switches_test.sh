#!/usr/bin/env bash
# no_test_switches_test.sh LIBRARY: the library programs and users link
# defines none of the test switches and hooks (the tests get theirs from
# imagelib_testing). Fails also when nm reads no symbol at all.
set -euo pipefail
lib=$1
names='g_bCodecPaths|g_bFilterFastPaths|g_pfnBeforePPFPixels|g_bUnnamedTemporaries'
symbols=$(nm -C --defined-only "$lib" 2>/dev/null || nm -C -D --defined-only "$lib")
if ! grep -q 'CImage::Create' <<<"$symbols"; then
    echo "FAILED: nm lists no CImage symbol in $lib"
    exit 1
fi
if found=$(grep -E "$names" <<<"$symbols"); then
    echo "FAILED: $lib defines test switches:"
    echo "$found"
    exit 1
fi
echo "no test switch in $(basename "$lib")"
