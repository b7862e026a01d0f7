#!/usr/bin/env bash
# ctest_lines.sh: filters ctest's output (stdin to stdout) for people: each
# result as "N/M name: Passed 0.01 sec", without ctest's dot padding (as wide
# as the longest test name; names hold no spaces) or its "Start" lines;
# test output shown on failure and the summary pass unchanged.
exec sed -u -E \
    -e '/^ +Start +[0-9]+: /d' \
    -e '/^Internal ctest changing into directory: /d' \
    -e '/^ *[0-9]+\/[0-9]+ Test +#[0-9]+: /{
          s/^ *([0-9]+\/[0-9]+) Test +#[0-9]+: ([^ ]+) +\.* *([A-Za-z*].*)$/\1 \2: \3/
          s/  +/ /g
        }'
