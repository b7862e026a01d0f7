#!/usr/bin/env bash
# ctest_lines_test.sh SOURCE_DIR: scripts/ctest_lines.sh on ctest's line shapes.
set -euo pipefail
filter="$1/scripts/ctest_lines.sh"
status=0
# input line | expected output ("" when the line is dropped)
while IFS='|' read -r input expected; do
    got=$(printf '%s\n' "$input" | bash "$filter")
    if [ "$got" != "$expected" ]; then
        echo "FAILED: '$input' gave '$got', not '$expected'"
        status=1
    fi
done <<'CASES'
  1/457 Test  #12: Suite.Name .............................   Passed    0.01 sec|1/457 Suite.Name: Passed 0.01 sec
457/457 Test #457: Longest.Name.Of.All ...   Passed  120.50 sec|457/457 Longest.Name.Of.All: Passed 120.50 sec
 3/9 Test  #3: Formats/Filter.Smooth/Rgb24 ..........***Failed    0.02 sec|3/9 Formats/Filter.Smooth/Rgb24: ***Failed 0.02 sec
 4/9 Test  #4: a.b ....................***Timeout  60.01 sec|4/9 a.b: ***Timeout 60.01 sec
 5/9 Test  #5: a.c ......Subprocess aborted***Exception:   0.30 sec|5/9 a.c: Subprocess aborted***Exception: 0.30 sec
 6/9 Test  #6: a.d ......***Not Run   0.00 sec|6/9 a.d: ***Not Run 0.00 sec
      Start  32: Formats/BlobDifferential.Random/Rgb565|
Internal ctest changing into directory: /work/build|
[  FAILED  ] Suite.Name (3 ms)|[  FAILED  ] Suite.Name (3 ms)
100% tests passed, 0 tests failed out of 457|100% tests passed, 0 tests failed out of 457
CASES
[ $status -eq 0 ] && echo "ctest lines: all shapes filtered"
exit $status
