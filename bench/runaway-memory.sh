#!/bin/sh
# Host memory of a runaway firmware: a jump into RAM the image never loaded
# (tests/harness/runaway_image.S), run on through zero words for a given
# number of cycles, with the translator and with the interpreter alone.
# Prints the peak resident set and the wall time of each run: the memory
# must stay flat however long the run. A figure, not a test.
#
#   bench/runaway-memory.sh BUILD_DIR     (needs GNU time as /usr/bin/time)
set -eu
if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
boardsim="$1/sim/cli/boardsim"
image="$1/tests/harness/runaway_image.elf"
for f in "$boardsim" "$image" /usr/bin/time; do
    [ -e "$f" ] || { echo "$0: missing $f" >&2; exit 2; }
done
printf "%-14s %-12s %14s %10s\n" "cycles" "engine" "peak RSS (KB)" "seconds"
for cycles in 1000 300000000 3000000000; do
    for engine in translator interpreter; do
        flag=""
        [ "$engine" = interpreter ] && flag="--no-jit"
        /usr/bin/time -f "%M %e" -o /tmp/runaway-memory.$$ "$boardsim" run $flag "$image" --max-cycles "$cycles" \
            >/dev/null 2>&1 || true
        read -r rss secs </tmp/runaway-memory.$$
        printf "%-14s %-12s %14s %10s\n" "$cycles" "$engine" "$rss" "$secs"
    done
done
rm -f /tmp/runaway-memory.$$
