#!/bin/sh
# The speed benchmark: the same kernel on our emulator (plain, with a timer
# interrupt every 1000 cycles, with the AC'97 output stream at 48 kHz taking
# one interrupt per output word, with the hazard checker on as the tests run
# it, and with the interpreter alone), on qemu-mips and on gxemul's R3000.
#
#   bench/run.sh BUILD_DIR        (after building bench_images and bench_runner,
#                                  or simply: cmake --build BUILD_DIR --target bench)
#   BENCH_REPEAT=N bench/run.sh BUILD_DIR   keeps the best of N runs each (default 3);
#                                           the programs take turns, run by run
#
# Instructions are counted by our emulator on the plain image; the peers run
# the same compiled kernel, so their count is taken to be the same (their
# start-up differs by a few dozen instructions, our console polling adds about
# 90,000: under 0.01 %). Seconds are wall time of the whole process, start-up
# included, for every program alike.
set -eu

if [ $# -ne 1 ]; then
    echo "usage: $0 BUILD_DIR" >&2
    exit 2
fi
out="$1/bench"
runner="$out/bench_runner"
repeat="${BENCH_REPEAT:-3}"
for f in "$runner" "$out/bench-board.elf" "$out/bench-board-timer.elf" "$out/bench-board-ac97.elf" \
         "$out/bench-linux.elf" "$out/bench-gxemul.elf" "$out/bench-board-coremix.elf" \
         "$out/bench-linux-coremix.elf" "$out/bench-gxemul-coremix.elf"; do
    [ -e "$f" ] || { echo "$0: missing $f (build the bench_images and bench_runner targets)" >&2; exit 2; }
done
for tool in qemu-mips gxemul script; do
    command -v "$tool" >/dev/null || { echo "$0: $tool not found" >&2; exit 2; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }

# timed NAME COMMAND...: runs the command once, keeps its output in
# $work/NAME.out and the best wall time so far in $work/NAME.time.
timed() {
    name=$1
    shift
    best=$(cat "$work/$name.time" 2>/dev/null || true)
    start=$(now)
    if ! "$@" >"$work/$name.out" 2>"$work/$name.err"; then
        echo "$0: $name failed:" >&2
        cat "$work/$name.out" "$work/$name.err" >&2
        exit 1
    fi
    end=$(now)
    awk -v s="$start" -v e="$end" -v b="$best" \
        'BEGIN { t = e - s; if (b == "" || t < b) b = t; printf "%.6f", b }' >"$work/$name.time"
    awk -v s="$start" -v e="$end" 'BEGIN { printf "%.6f\n", e - s }' >>"$work/$name.all"
}

# median NAME: the median wall time of NAME's runs.
median() {
    sort -n "$work/$1.all" | awk '{ t[NR] = $1 } END { printf "%.6f", NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2 }'
}

# gxemul writes its console only to a terminal: give it one.
run_gxemul() {
    script -qec "gxemul -E testmips -C R3000 -q $out/${1:-bench-gxemul}.elf" /dev/null | tr -d '\r'
}

# Round by round, so that a slower stretch of a shared machine falls on
# every program alike.
i=0
while [ "$i" -lt "$repeat" ]; do
    timed ours "$runner" "$out/bench-board.elf"
    timed ours_timer "$runner" "$out/bench-board-timer.elf"
    timed ours_ac97 "$runner" "$out/bench-board-ac97.elf"
    timed ours_hazards "$runner" --hazards "$out/bench-board.elf"
    timed ours_interp "$runner" --no-jit "$out/bench-board.elf"
    timed qemu qemu-mips "$out/bench-linux.elf"
    timed gxemul run_gxemul
    timed cm_ours "$runner" "$out/bench-board-coremix.elf"
    timed cm_hazards "$runner" --hazards "$out/bench-board-coremix.elf"
    timed cm_qemu qemu-mips "$out/bench-linux-coremix.elf"
    timed cm_gxemul run_gxemul bench-gxemul-coremix
    i=$((i + 1))
done

checksum() { sed -n 's/^checksum \(0x[0-9a-f]*\)$/\1/p' "$work/$1.out"; }
field() { sed -n "s/^$2 \\([0-9.]*\\)\$/\\1/p" "$work/$1.out"; }

reference=$(checksum ours)
status=0
for name in ours ours_timer ours_ac97 ours_hazards ours_interp qemu gxemul; do
    sum=$(checksum "$name")
    if [ -z "$sum" ] || [ "$sum" != "$reference" ]; then
        echo "checksum mismatch: $name printed '${sum}', ours printed '${reference}'" >&2
        status=1
    fi
done
cm_reference=$(checksum cm_ours)
case "$cm_reference" in
    0x00*) ;;
    *) echo "coremix failed its own checks: checksum $cm_reference" >&2; status=1 ;;
esac
for name in cm_hazards cm_qemu cm_gxemul; do
    if [ "$(checksum "$name")" != "$cm_reference" ]; then
        echo "checksum mismatch: $name printed '$(checksum "$name")', coremix on ours printed '${cm_reference}'" >&2
        status=1
    fi
done
# The timer variant must really have taken its interrupt every 1000 cycles
# (one instruction a cycle): at least nine in ten of the periods it ran.
ticks=$(field ours_timer ticks)
if ! awk -v t="${ticks:-0}" -v n="$(field ours_timer instructions)" 'BEGIN { exit !(t >= 0.9 * n / 1000) }'; then
    echo "the timer variant took too few interrupts (ticks '${ticks}')" >&2
    status=1
fi

words=$(sed -n 's/^ac97 words \([0-9]*\) underruns \([0-9]*\)$/\1/p' "$work/ours_ac97.out")
underruns=$(sed -n 's/^ac97 words \([0-9]*\) underruns \([0-9]*\)$/\2/p' "$work/ours_ac97.out")
if [ -z "$words" ] || [ "$underruns" != 0 ]; then
    echo "the AC'97 variant did not serve its stream (words '${words}', underruns '${underruns}')" >&2
    status=1
fi

awk -v n="$(field ours instructions)" -v nt="$(field ours_timer instructions)" \
    -v na="$(field ours_ac97 instructions)" -v t_ac97="$(cat "$work/ours_ac97.time")" -v words="$words" \
    -v t_ours="$(cat "$work/ours.time")" -v t_timer="$(cat "$work/ours_timer.time")" \
    -v t_hazards="$(cat "$work/ours_hazards.time")" -v t_interp="$(cat "$work/ours_interp.time")" \
    -v t_qemu="$(cat "$work/qemu.time")" -v t_gx="$(cat "$work/gxemul.time")" \
    -v m_ours="$(median ours)" -v m_hazards="$(median ours_hazards)" -v m_qemu="$(median qemu)" \
    -v m_gx="$(median gxemul)" \
    -v ticks="$ticks" -v sum="$reference" 'BEGIN {
    printf "checksum %s (all agree unless reported above)\n\n", sum
    printf "%-28s %14s %10s %10s\n", "program", "instructions", "seconds", "M instr/s"
    printf "(instructions as our emulator counts them; the peers run the same kernel code)\n"
    row("ours", n, t_ours)
    row("ours + timer (1000 cycles)", nt, t_timer)
    row("ours + AC97 out, 96k irq/s", na, t_ac97)
    row("ours, hazard checker on", n, t_hazards)
    row("ours, interpreter only", n, t_interp)
    row("qemu-mips (user, JIT)", n, t_qemu)
    row("gxemul testmips R3000", n, t_gx)
    ours = n / t_ours
    printf "\nours / qemu   %.3f (medians %.3f)\n", ours / (n / t_qemu), m_qemu / m_ours
    printf "ours / gxemul %.3f (medians %.3f)\n", ours / (n / t_gx), m_gx / m_ours
    printf "timer interrupts %d; instructions +%.2f %%\n", ticks, 100 * (nt - n) / n
    printf "interrupt load: wall time %+.2f %%, rate %+.2f %%\n",
           100 * (t_timer / t_ours - 1), 100 * ((nt / t_timer) / ours - 1)
    printf "AC97 output words %d: rate %+.2f %%; real-time factor at 50 MHz %.1f (plain %.1f)\n",
           words, 100 * ((na / t_ac97) / ours - 1), na / t_ac97 / 50e6, ours / 50e6
    printf "hazard checker (the default run): wall time %+.2f %% (medians %+.2f %%)\n", 100 * (t_hazards / t_ours - 1),
           100 * (m_hazards / m_ours - 1)
}
function row(name, count, secs) {
    printf "%-28s %14d %10.3f %10.1f\n", name, count, secs, count / secs / 1e6
}'
awk -v n="$(field cm_ours instructions)" -v sum="$cm_reference" \
    -v t_ours="$(cat "$work/cm_ours.time")" -v t_hazards="$(cat "$work/cm_hazards.time")" \
    -v t_qemu="$(cat "$work/cm_qemu.time")" -v t_gx="$(cat "$work/cm_gxemul.time")" \
    -v m_ours="$(median cm_ours)" -v m_hazards="$(median cm_hazards)" -v m_qemu="$(median cm_qemu)" \
    -v m_gx="$(median cm_gxemul)" 'BEGIN {
    printf "\ncoremix (application-style code), checksum %s\n", sum
    row("ours", n, t_ours)
    row("ours, hazard checker on", n, t_hazards)
    row("qemu-mips (user, JIT)", n, t_qemu)
    row("gxemul testmips R3000", n, t_gx)
    printf "\nours / qemu   %.3f (checker on: %.3f); medians %.3f (%.3f)\n", t_qemu / t_ours, t_qemu / t_hazards,
           m_qemu / m_ours, m_qemu / m_hazards
    printf "ours / gxemul %.3f (medians %.3f)\n", t_gx / t_ours, m_gx / m_ours
}
function row(name, count, secs) {
    printf "%-28s %14d %10.3f %10.1f\n", name, count, secs, count / secs / 1e6
}'
exit $status
