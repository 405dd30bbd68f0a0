#!/usr/bin/env bash
# boardsim run --profile FILE --coverage FILE on the gdb_target image: both
# files are written at the end and show what the image's code implies (the
# coverage by source line, as the image has a line table); a
# report path that cannot be opened fails at once with one line and status 2.
#   profile_cli.sh BOARDSIM IMAGE [boardsim options...]
set -u
boardsim=$1 image=$2
shift 2
dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
failed=0
check() {  # check FILE REGEX
    grep -qE -- "$2" "$dir/$1" || { echo "FAIL: $1 lacks a match for: $2"; failed=1; }
}
timeout 60 "$boardsim" run "$image" --profile "$dir/profile" --coverage "$dir/coverage" "$@" \
    </dev/null >"$dir/console" 2>"$dir/stderr"
status=$?
[ "$status" = 0 ] || { echo "FAIL: status $status"; failed=1; }
check console "gdb target: ticks 3 limit 3 sum 105"
check profile "^scale +4 +[0-9]+ +[0-9]+ "          # main's loop calls it four times
check profile "^main +1 "
check profile "^7 +3 +[0-9.]+ +[0-9]+$"             # three timer interrupts on line 7
# The image has DWARF line information: the coverage is an lcov tracefile.
check coverage "^SF:.*/firmware/tests/gdb/gdb_target\.cpp$"
check coverage "^FNDA:4,scale$"
check coverage "^FNDA:3,on_timer"
check coverage "^SF:.*/firmware/tests/gdb/branch_probe\.S$"
check coverage "^DA:9,1$"                              # the delay slot ran
check coverage "^DA:10,0$"                             # the word the taken branch skips never did
check coverage "^end_of_record$"
timeout 60 "$boardsim" run "$image" --profile "$dir/no/such/dir/profile" </dev/null >/dev/null 2>"$dir/bad"
bad=$?
[ "$bad" = 2 ] || { echo "FAIL: an unwritable report gave status $bad"; failed=1; }
[ "$(wc -l <"$dir/bad")" = 1 ] || { echo "FAIL: not one line on stderr"; failed=1; }
check bad "^boardsim: .*/no/such/dir/profile: No such file or directory$"
if [ "$failed" != 0 ]; then
    for f in profile coverage console stderr bad; do echo "---- $f"; cat "$dir/$f"; done
    exit 1
fi
echo "ok: profile and coverage $*"
