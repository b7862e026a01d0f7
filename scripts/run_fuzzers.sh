#!/usr/bin/env bash
# run_fuzzers.sh BUILD_DIR SECONDS: runs every fuzz target for SECONDS on a
# fresh copy of its seed corpus (fuzz/corpus/<target>/). Any crash or
# sanitizer report fails the run.
set -euo pipefail
build=$1
seconds=$2
here=$(cd "$(dirname "$0")/.." && pwd)
status=0
for bin in "$build"/fuzz/fuzz_*; do
    [ -x "$bin" ] || continue
    name=$(basename "$bin")
    work=$(mktemp -d)
    if [ -d "$here/fuzz/corpus/$name" ]; then
        cp -r "$here/fuzz/corpus/$name/." "$work/"
    fi
    echo "-- $name for ${seconds}s"
    if ! "$bin" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work/" "$work" \
            > "$build/$name.log" 2>&1; then
        echo "FAILED: $name (log: $build/$name.log)"
        tail -n 40 "$build/$name.log"
        status=1
    else
        grep -E "stat::number_of_executed_units|stat::average_exec_per_sec" "$build/$name.log" || true
    fi
    rm -rf "$work"
done
exit $status
