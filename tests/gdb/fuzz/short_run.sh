#!/bin/sh
# A short fuzzing run for the suite: a fixed number of inputs from the seeds,
# new ones kept in a scratch corpus that goes away after, so every run of
# the suite does the same amount of work.
#   short_run.sh FUZZER SEEDS RUNS
set -u
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
"$1" -runs="$3" -seed=1 -max_len=4096 -timeout=20 "$scratch" "$2"
