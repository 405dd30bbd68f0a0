#!/bin/sh
# Host instructions per emulated instruction, counted by valgrind's callgrind:
# exact and repeatable where wall time on a shared machine is not. Runs the
# plain, the timer and the AC'97 kernel (side by side, one process each) and
# prints the cost of one timer interrupt and of one AC'97 output-word
# interrupt in host instructions, and what each makes of the rate if every
# host instruction took the same time.
#
#   bench/host-instructions.sh BUILD_DIR     (about a minute and a half)
set -eu

if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
out="$1/bench"
runner="$out/bench_runner"
for f in "$runner" "$out/bench-board.elf" "$out/bench-board-timer.elf" "$out/bench-board-ac97.elf"; do
    [ -e "$f" ] || { echo "$0: missing $f (build the bench_images and bench_runner targets)" >&2; exit 2; }
done
command -v valgrind >/dev/null || { echo "$0: valgrind not found" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# count IMAGE [NAME [runner options]]
count() {
    image=$1
    name=${2:-$1}
    [ $# -ge 2 ] && shift 2 || shift 1
    valgrind --tool=callgrind --callgrind-out-file=/dev/null "$runner" "$@" "$out/$image.elf" \
        >"$work/$name.out" 2>"$work/$name.err"
}
count bench-board &
count bench-board-timer &
count bench-board-ac97 &
count bench-board bench-board-hazards --hazards &
count bench-board-coremix &
count bench-board-coremix bench-board-coremix-hazards --hazards &
wait

host() { sed -n 's/.*I *refs: *\([0-9,]*\).*/\1/p' "$work/$1.err" | tr -d ,; }
field() { sed -n "s/^$2 \\([0-9]*\\)\$/\\1/p" "$work/$1.out"; }
words() { sed -n 's/^ac97 words \([0-9]*\) .*/\1/p' "$work/$1.out"; }

awk -v hp="$(host bench-board)" -v ht="$(host bench-board-timer)" \
    -v np="$(field bench-board instructions)" -v nt="$(field bench-board-timer instructions)" \
    -v ticks="$(field bench-board-timer ticks)" \
    -v ha="$(host bench-board-ac97)" -v na="$(field bench-board-ac97 instructions)" \
    -v words="$(words bench-board-ac97)" 'BEGIN {
    if (hp == "" || ht == "" || np == "" || nt == "" || ticks == "" || ha == "" || na == "" || words == "") { print "a run failed" > "/dev/stderr"; exit 1 }
    printf "%-28s %14s %16s %10s\n", "image", "instructions", "host instr.", "per instr."
    printf "%-28s %14d %16d %10.3f\n", "plain", np, hp, hp / np
    printf "%-28s %14d %16d %10.3f\n", "timer every 1000 cycles", nt, ht, ht / nt
    printf "%-28s %14d %16d %10.3f\n", "AC97 out 48 kHz, per word", na, ha, ha / na
    per = (ht - hp * nt / np) / ticks
    printf "\ntimer interrupts %d: %.0f host instructions each beyond the plain rate\n", ticks, per
    printf "rate with the interrupt load, at equal cost per host instruction: %+.2f %%\n", 100 * ((hp / np) / (ht / nt) - 1)
    per = (ha - hp * na / np) / words
    printf "\nAC97 output-word interrupts %d (96000 a second): %.0f host instructions each beyond the plain rate\n", words, per
    printf "rate with the AC97 load, at equal cost per host instruction: %+.2f %%\n", 100 * ((hp / np) / (ha / na) - 1)
}'
awk -v hp="$(host bench-board)" -v hh="$(host bench-board-hazards)" -v np="$(field bench-board instructions)" \
    -v hc="$(host bench-board-coremix)" -v hch="$(host bench-board-coremix-hazards)" \
    -v nc="$(field bench-board-coremix instructions)" 'BEGIN {
    if (hh == "" || hc == "" || hch == "" || nc == "") { print "a run failed" > "/dev/stderr"; exit 1 }
    printf "\n%-28s %14s %16s %10s\n", "image, hazard checker", "instructions", "host instr.", "per instr."
    printf "%-28s %14d %16d %10.3f\n", "kernel, off", np, hp, hp / np
    printf "%-28s %14d %16d %10.3f\n", "kernel, on (default run)", np, hh, hh / np
    printf "%-28s %14d %16d %10.3f\n", "coremix, off", nc, hc, hc / nc
    printf "%-28s %14d %16d %10.3f\n", "coremix, on (default run)", nc, hch, hch / nc
    printf "\nthe checker costs %+.2f %% on the kernel, %+.2f %% on coremix\n", 100 * (hh / hp - 1), 100 * (hch / hc - 1)
}'
