#!/usr/bin/env bash
# Drives gdb-multiarch in batch mode against `boardsim run --gdb=0 --gdb-wait`
# and checks the transcript, the console and both exit statuses.
#   gdb_session.sh BOARDSIM IMAGE SCENARIO [boardsim options...]
# SCENARIO is session or fault (the .gdb file beside this script).
set -u
boardsim=$1 image=$2 scenario=$3
shift 3
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
dir="$(mktemp -d)"
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null
    rm -rf "$dir"
}
trap cleanup EXIT

# Port 0: the emulator takes a free port and names it on stderr, so parallel
# runs never collide. Every wait is bounded.
timeout 60 "$boardsim" run "$image" --gdb=0 --gdb-wait "$@" >"$dir/console" 2>"$dir/stderr" </dev/null &
pid=$!
port=
for _ in $(seq 1 200); do
    port="$(sed -n 's/^boardsim: waiting for a debugger on 127\.0\.0\.1:\([0-9][0-9]*\)$/\1/p' "$dir/stderr")"
    [ -n "$port" ] && break
    sleep 0.05
done
if [ -z "$port" ]; then
    echo "FAIL: boardsim named no port"; cat "$dir/stderr"; exit 1
fi
timeout 60 gdb-multiarch -nx -batch -ex "target remote 127.0.0.1:$port" -x "$here/$scenario.gdb" "$image" \
    >"$dir/transcript" 2>&1
gdb_status=$?
wait "$pid"
sim_status=$?
pid=

failed=0
expect() {  # expect FILE TEXT: TEXT (fixed) appears in FILE
    if ! grep -qF -- "$2" "$dir/$1"; then
        echo "FAIL: $1 lacks: $2"
        failed=1
    fi
}
expect_re() {  # expect_re FILE REGEX
    if ! grep -qE -- "$2" "$dir/$1"; then
        echo "FAIL: $1 lacks a match for: $2"
        failed=1
    fi
}

case "$scenario" in
session)
    expect transcript "Breakpoint 1, main () at"
    # info registers: GDB's MIPS layout, the CP0 names of the description,
    # sp as the board sets it up, PRId of an R3000A, no FPU.
    expect transcript "badvaddr    cause       pc"
    expect_re transcript "epc +prid"
    expect_re transcript "^ R24 .* 7fff[0-9a-f]{4} "
    expect_re transcript " 00000230 *$"
    expect_re transcript "<unavl> +<unavl>"
    expect transcript "<g_table>:	0x11111111	0x22222222	0x33333333	0x44444444"
    expect transcript "<g_table+16>:	0x55555555	0x66666666	0x77777777	0x88888888"
    expect_re transcript "in main \(\) at .*gdb_target\.cpp:41"
    expect transcript "Value returned is \$1 = 10"
    # The branch was taken and its delay slot ran: pc at 1f, v0 = 0 + 5.
    expect transcript "\$2 = 1"
    expect transcript "\$3 = 5"
    expect_re transcript "in main \(\) at .*gdb_target\.cpp:42"
    expect_re transcript "^Hardware watchpoint [0-9]+: g_ticks"
    expect transcript "Old value = 0"
    expect transcript "New value = 1"
    expect transcript "Old value = 1"
    expect transcript "New value = 2"
    expect_re transcript "in \(anonymous namespace\)::on_timer \(\) at"
    expect transcript "[Inferior 1 (Remote target) exited normally]"
    # set var g_limit = 5 held: the firmware waited for five ticks.
    expect console "gdb target: ticks 5 limit 5 sum 105"
    expect stderr "boardsim: firmware halted at"
    ;;
fault)
    expect transcript "Program received signal SIGSEGV"
    expect transcript "boardsim: address error on a load or fetch (AdEL) at 0x40000002"
    expect transcript "\$1 = 0x40000002"
    expect transcript "\$2 = 0x40000002"
    expect transcript "\$3 = 1"
    expect stderr "boardsim: killed by the debugger"
    ;;
*)
    echo "unknown scenario $scenario"; exit 2 ;;
esac
[ "$gdb_status" = 0 ] || { echo "FAIL: gdb-multiarch ended with status $gdb_status"; failed=1; }
[ "$sim_status" = 0 ] || { echo "FAIL: boardsim ended with status $sim_status"; failed=1; }
if [ "$failed" != 0 ]; then
    for f in transcript console stderr; do echo "---- $f"; cat "$dir/$f"; done
    exit 1
fi
echo "ok: $scenario $*"
