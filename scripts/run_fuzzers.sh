#!/usr/bin/env bash
# run_fuzzers.sh BUILD_DIR SECONDS: runs every fuzz target for SECONDS on a
# fresh copy of its seed corpus (fuzz/corpus/<target>/), several at a time:
# at most one per core, and one per 2 GiB of available memory (libFuzzer's
# default memory limit per target); FUZZ_JOBS sets the number instead. Any crash or sanitizer
# report fails the run. Each target's output goes to BUILD_DIR/logs/<target>.log;
# a failing target's last lines are printed and the input that failed is
# kept in BUILD_DIR/artifacts/<target>/.
set -euo pipefail
build=$1
seconds=$2
here=$(cd "$(dirname "$0")/.." && pwd)
if [ -n "${FUZZ_JOBS:-}" ]; then
    jobs=$FUZZ_JOBS
else
    jobs=$(nproc 2>/dev/null || echo 2)
    avail_kb=$(awk '/^MemAvailable:/ { print $2 }' /proc/meminfo 2>/dev/null || true)
    if [ -n "$avail_kb" ] && [ $((avail_kb / 2097152)) -lt "$jobs" ]; then
        jobs=$((avail_kb / 2097152))
    fi
fi
[ "$jobs" -ge 1 ] || jobs=1
# One thread per target: the targets already run side by side, so pools as
# wide as the machine would only oversubscribe it, and an input then runs the
# same way every time (a failing one reproduces without the pool's timing).
export IMAGELIB_THREADS=1
logs=$build/logs
mkdir -p "$logs"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

targets=()
for bin in "$build"/fuzz/fuzz_*; do
    [ -f "$bin" ] && [ -x "$bin" ] && targets+=("$bin")
done
if [ ${#targets[@]} -eq 0 ]; then
    echo "error: no fuzz targets in $build/fuzz" >&2
    exit 1
fi

# fuzz BIN: one target in a corpus folder of its own; its exit status is
# written to $scratch/NAME.status.
fuzz() {
    local bin=$1 name work status=0
    name=$(basename "$bin")
    work=$scratch/$name
    mkdir -p "$work/corpus" "$work/artifacts"
    if [ -d "$here/fuzz/corpus/$name" ]; then
        cp -r "$here/fuzz/corpus/$name/." "$work/corpus/"
    fi
    "$bin" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
        "$work/corpus" > "$logs/$name.log" 2>&1 || status=$?
    echo "$status" > "$work/status"
}

n=${#targets[@]}
echo "$n fuzz targets for ${seconds}s each, up to $jobs at a time (logs: $logs/)"
running=0
for bin in "${targets[@]}"; do
    if [ $running -ge "$jobs" ]; then
        wait -n || true
        running=$((running - 1))
    fi
    fuzz "$bin" &
    running=$((running + 1))
done
wait

failed=0
for bin in "${targets[@]}"; do
    name=$(basename "$bin")
    work=$scratch/$name
    status=$(cat "$work/status" 2>/dev/null || echo "no status")
    if [ "$status" = 0 ]; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$logs/$name.log" | tail -n1)
        rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$logs/$name.log" | tail -n1)
        echo "ok      $name: ${runs:-?} inputs, ${rate:-?}/s"
    else
        failed=$((failed + 1))
        echo "FAILED  $name (exit status $status; log: $logs/$name.log)"
        if [ -n "$(ls -A "$work/artifacts")" ]; then
            rm -rf "$build/artifacts/$name"
            mkdir -p "$build/artifacts"
            cp -r "$work/artifacts" "$build/artifacts/$name"
            echo "        failing input kept in $build/artifacts/$name/"
        fi
        tail -n 40 "$logs/$name.log" | sed 's/^/        /'
    fi
done
echo "fuzzing: $((n - failed)) of $n targets passed"
[ $failed -eq 0 ]
