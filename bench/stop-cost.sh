#!/bin/sh
# What the AC'97 output stream costs a frame in wall time, by how many places
# its stop can fall: three kernels, each run plain and with the stream (one
# stop a frame at 48 kHz, two word interrupts), taking turns run by run.
#
#   loop1    one block of arithmetic that branches back to itself
#   loop40   the same arithmetic in forty blocks, one after the other
#   kernel   the benchmark's workload (bench-board.elf)
#   masked   the same with line 5 masked in Status: the stream's stops
#            without its interrupts (every frame an underrun)
#
# A stop inside a block runs the block's stepping copy (or, in a delay slot,
# a shorter copy of its own) and, after the handler, a block compiled from
# the EPC on: the more places a stop can fall, the more such code there is
# and the colder each piece is when it runs.
#
#   bench/stop-cost.sh BUILD_DIR
#   BENCH_REPEAT=N bench/stop-cost.sh BUILD_DIR    best and median of N runs each (default 11)
set -eu

if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
out="$1/bench"
runner="$out/bench_runner"
repeat="${BENCH_REPEAT:-11}"
for f in "$runner" "$out/bench-board.elf" "$out/bench-board-ac97.elf" \
         "$out/bench-board-ac97-masked.elf" "$out/bench-board-loop1.elf" "$out/bench-board-loop1-ac97.elf" \
         "$out/bench-board-loop40.elf" "$out/bench-board-loop40-ac97.elf"; do
    [ -e "$f" ] || { echo "$0: missing $f (build the bench_images and bench_runner targets)" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
# run NAME IMAGE: one timed run, its wall seconds appended to NAME.t and its
# report kept as NAME.out.
run() {
    start=$(now)
    "$runner" "$2" >"$work/$1.out" 2>"$work/$1.err" || { echo "$0: $2 failed:" >&2; cat "$work/$1.err" >&2; exit 1; }
    end=$(now)
    echo "$end $start" | awk '{ printf "%.6f\n", $1 - $2 }' >>"$work/$1.t"
}

i=0
while [ "$i" -lt "$repeat" ]; do
    for k in loop1 loop40 kernel masked; do
        case $k in
        kernel) run "$k" "$out/bench-board.elf"; run "$k-ac97" "$out/bench-board-ac97.elf" ;;
        masked) run "$k" "$out/bench-board.elf"; run "$k-ac97" "$out/bench-board-ac97-masked.elf" ;;
        *) run "$k" "$out/bench-board-$k.elf"; run "$k-ac97" "$out/bench-board-$k-ac97.elf" ;;
        esac
    done
    i=$((i + 1))
done

field() { sed -n "s/^$2 \\([0-9]*\\).*\$/\\1/p" "$work/$1.out"; }
blocks() { sed -n 's/^translated [0-9]* in \([0-9]*\) blocks$/\1/p' "$work/$1.out"; }
words() { sed -n 's/^ac97 words \([0-9]*\) .*/\1/p' "$work/$1.out"; }
underruns() { sed -n 's/^ac97 words [0-9]* underruns \([0-9]*\).*/\1/p' "$work/$1.out"; }
best() { sort -n "$work/$1.t" | head -n 1; }
median() { sort -n "$work/$1.t" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for k in loop1 loop40 kernel masked; do
    if [ "$(field "$k" checksum)" != "$(field "$k-ac97" checksum)" ]; then
        echo "$0: $k: the checksums differ with the stream" >&2
        exit 1
    fi
done

printf '%-8s %8s %8s %10s %10s %12s %12s %10s\n' kernel blocks +stream "plain s" "stream s" "ns a frame" "(median)" rate
for k in loop1 loop40 kernel masked; do
    awk -v name="$k" -v bp="$(blocks "$k")" -v ba="$(blocks "$k-ac97")" \
        -v np="$(field "$k" instructions)" -v na="$(field "$k-ac97" instructions)" \
        -v words="$(words "$k-ac97")" -v under="$(underruns "$k-ac97")" \
        -v tp="$(best "$k")" -v ta="$(best "$k-ac97")" -v mp="$(median "$k")" -v ma="$(median "$k-ac97")" 'BEGIN {
        # A frame takes two words, or none where it underruns.
        frames = words / 2 + under
        if (np == "" || na == "" || words == "" || frames == 0) { print "a run failed" > "/dev/stderr"; exit 1 }
        # The stream'"'"'s instructions (the handler'"'"'s) at the plain rate are not its cost.
        cost = (ta - tp * na / np) / frames * 1e9
        mcost = (ma - mp * na / np) / frames * 1e9
        printf "%-8s %8d %8d %10.4f %10.4f %12.1f %12.1f %+9.2f%%\n", name, bp, ba, tp, ta, cost, mcost, 100 * ((na / ta) / (np / tp) - 1)
    }'
done
echo
echo "blocks: compiled in the plain run, and in the run with the stream (stepping and shorter copies, blocks at the EPC)"
echo "ns a frame: the stream's wall time a frame beyond its instructions at the plain rate (best, median)"
echo "rate: instructions a second with the stream against plain, best runs"
