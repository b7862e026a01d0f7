#!/usr/bin/env bash
# run_fuzzers_test.sh SOURCE_DIR: scripts/run_fuzzers.sh against stand-in
# fuzz targets (shell scripts taking libFuzzer's arguments).
set -euo pipefail
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# target NAME BODY: a stand-in that finds its -artifact_prefix and corpus
# folder, then runs BODY.
target() {
    mkdir -p "$tmp/$dir/fuzz"
    cat > "$tmp/$dir/fuzz/$1" <<SCRIPT
#!/usr/bin/env bash
for a; do case \$a in -artifact_prefix=*) prefix=\${a#*=} ;; -*) ;; *) corpus=\$a ;; esac; done
$2
SCRIPT
    chmod +x "$tmp/$dir/fuzz/$1"
}

# Two targets that each wait for the other to start: they pass only when
# run at the same time.
dir=parallel
for pair in "a b" "b a"; do
    set -- $pair
    target "fuzz_$1" "touch '$tmp/started_$1'
for i in \$(seq 200); do [ -e '$tmp/started_$2' ] && break; sleep 0.1; done
[ -e '$tmp/started_$2' ] || { echo 'fuzz_$2 never started'; exit 1; }
echo 'stat::number_of_executed_units: 7'"
done
out=$(FUZZ_JOBS=2 bash "$src/scripts/run_fuzzers.sh" "$tmp/$dir" 1) || fail "parallel run: $out"
grep -q "^ok      fuzz_a: 7 inputs" <<<"$out" || fail "no ok line for fuzz_a: $out"
grep -q "^fuzzing: 2 of 2 targets passed$" <<<"$out" || fail "no summary: $out"

# A crash among passing targets: the run fails, names it with its log's end
# and keeps the failing input; the others still run and report, each with a
# log of its own.
dir=crash
target fuzz_fine "echo 'fine output'"
target fuzz_crash "echo '==1==ERROR: AddressSanitizer: heap-buffer-overflow'; echo boom > \"\${prefix}crash-1\"; exit 77"
target fuzz_late "sleep 0.5; echo 'late output'"
set +e
out=$(FUZZ_JOBS=2 bash "$src/scripts/run_fuzzers.sh" "$tmp/$dir" 1)
status=$?
set -e
[ $status -ne 0 ] || fail "a crashing target passed: $out"
grep -q "^FAILED  fuzz_crash (exit status 77" <<<"$out" || fail "no FAILED line: $out"
grep -q "AddressSanitizer: heap-buffer-overflow" <<<"$out" || fail "the log's end is not shown: $out"
[ "$(cat "$tmp/$dir/artifacts/fuzz_crash/crash-1")" = boom ] || fail "the failing input was not kept"
grep -q "^ok      fuzz_fine" <<<"$out" && grep -q "^ok      fuzz_late" <<<"$out" || fail "other targets: $out"
grep -q "fine output" "$tmp/$dir/logs/fuzz_fine.log" || fail "no log for fuzz_fine"
grep -q "late output" "$tmp/$dir/logs/fuzz_late.log" || fail "no log for fuzz_late"
grep -q "^fuzzing: 2 of 3 targets passed$" <<<"$out" || fail "no summary: $out"
echo "run_fuzzers.sh runs targets together, reports each, keeps failing inputs"
