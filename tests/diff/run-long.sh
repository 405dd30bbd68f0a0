#!/bin/sh
# A long differential run against qemu-mips: N sequences per profile
# (default 100000) from seed S (default 1), the profiles side by side.
#   tests/diff/run-long.sh BUILD_DIR [N [S]]
# Each profile's log goes to BUILD_DIR/tests/diff/long-PROFILE.log.
set -eu
if [ $# -lt 1 ]; then
    echo "usage: $0 BUILD_DIR [SEQUENCES [FIRST_SEED]]" >&2
    exit 2
fi
tests="$1/tests/diff/diff_tests"
logs="$1/tests/diff"
export DIFF_SEQUENCES="${2:-100000}" DIFF_SEED="${3:-1}"

profiles=$("$tests" --gtest_list_tests --gtest_filter='*DiffAgainstQemu*' |
    sed -n 's/^  SequencesEndInTheSameState\/\([a-z_]*\).*/\1/p')
pids=""
for p in $profiles; do
    "$tests" --gtest_filter="*DiffAgainstQemu*/$p" >"$logs/long-$p.log" 2>&1 &
    pids="$pids $!:$p"
done
status=0
for entry in $pids; do
    pid=${entry%%:*}
    p=${entry#*:}
    if wait "$pid"; then
        echo "$p: $DIFF_SEQUENCES sequences from seed $DIFF_SEED agree"
    else
        echo "$p: FAILED, see $logs/long-$p.log"
        status=1
    fi
done
exit $status
