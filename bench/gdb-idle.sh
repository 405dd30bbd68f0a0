#!/usr/bin/env bash
# The cost of the GDB stub while nobody stops the target: the bench kernel
# (bench-board.elf, about 1e9 instructions) under `boardsim run` plain, with
# the stub listening (--gdb=0, no debugger), and with gdb-multiarch attached
# and continuing (no breakpoint, no watchpoint). For the attached run the
# time counted is from the debugger's continue to the end, so the
# debugger's own start-up is left out. Runs take turns; best of BENCH_REPEAT.
#   bench/gdb-idle.sh BUILD
set -euo pipefail
build="$(cd "${1:?usage: gdb-idle.sh BUILD}" && pwd)"
boardsim="$build/sim/cli/boardsim"
image="$build/bench/bench-board.elf"
repeat="${BENCH_REPEAT:-5}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

now() { date +%s.%N; }
plain() {
    local t0 t1; t0=$(now); "$boardsim" run "$image" "$@" </dev/null >/dev/null 2>&1; t1=$(now)
    echo "$t1 - $t0" | bc
}
attached() {
    "$boardsim" run "$image" --gdb=0 --gdb-wait </dev/null >/dev/null 2>"$tmp/err" &
    local pid=$! port=
    for _ in $(seq 1 200); do
        port="$(sed -n 's/.*waiting for a debugger on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$tmp/err")"
        [ -n "$port" ] && break; sleep 0.02
    done
    gdb-multiarch -nx -batch -ex "target remote 127.0.0.1:$port" -ex "shell date +%s.%N > $tmp/t0" \
        -ex continue -ex "shell date +%s.%N > $tmp/t1" "$image" >/dev/null 2>&1
    wait "$pid"
    echo "$(cat "$tmp/t1") - $(cat "$tmp/t0")" | bc
}
best() { sort -n | head -1; }
: >"$tmp/plain"; : >"$tmp/listening"; : >"$tmp/attached"
for _ in $(seq 1 "$repeat"); do
    plain >>"$tmp/plain"
    plain --gdb=0 >>"$tmp/listening"
    attached >>"$tmp/attached"
done
p=$(best <"$tmp/plain"); l=$(best <"$tmp/listening"); a=$(best <"$tmp/attached")
printf '%-36s %8s s\n' "plain" "$p" "stub listening, no debugger" "$l" "gdb-multiarch attached, continuing" "$a"
printf 'listening / plain %.3f   attached / plain %.3f\n' "$(echo "$l / $p" | bc -l)" "$(echo "$a / $p" | bc -l)"
