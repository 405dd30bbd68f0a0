#!/bin/sh
# A long differential run: N sequences per profile (default 100000), from
# seed S (default 1), against qemu-mips.
#   tests/diff/run-long.sh BUILD_DIR [N [S]]
set -eu
if [ $# -lt 1 ]; then
    echo "usage: $0 BUILD_DIR [SEQUENCES [FIRST_SEED]]" >&2
    exit 2
fi
DIFF_SEQUENCES="${2:-100000}" DIFF_SEED="${3:-1}" exec "$1/tests/diff/diff_tests"
