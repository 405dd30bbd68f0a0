#!/bin/sh
# A bounded run of one libFuzzer target, in a scratch folder of its own:
#   run_fuzzer.sh FUZZER WORK RUNS SEED...
# SEED is a file or a folder of files (copied, so the sources stay as they
# are). What the run finds new stays in WORK/corpus; a crash leaves its input
# in WORK and fails the run.
set -eu
fuzzer=$1 work=$2 runs=$3
shift 3
rm -rf "$work"
mkdir -p "$work/corpus" "$work/seeds"
for seed in "$@"; do
    if [ -d "$seed" ]; then cp "$seed"/* "$work/seeds/"; else cp "$seed" "$work/seeds/"; fi
done
exec "$fuzzer" -runs="$runs" -seed=1 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$work/" "$work/corpus" "$work/seeds"
