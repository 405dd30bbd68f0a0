#!/usr/bin/env bash
# Set up what is missing, build, and run the firmware in the board emulator with
# UART 0 on this terminal (Ctrl-A x quits).
#   ./run.sh [boardsim run options] [IMAGE]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${BUILD_DIR:-$here/build}"
jobs="$(nproc 2>/dev/null || echo 2)"

"$here/toolchain/bootstrap.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs" >/dev/null

image="$build/firmware/images/demo.elf"
args=()
for a in "$@"; do
  case "$a" in
    *.elf) image="$a" ;;
    *) args+=("$a") ;;
  esac
done
exec "$build/sim/cli/boardsim" run "${args[@]}" "$image"
