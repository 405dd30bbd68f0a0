#!/usr/bin/env bash
# Set up what is missing, build, and run the firmware in the board emulator with
# UART 0 on this terminal (Ctrl-A x quits).
#   ./run.sh [IMAGE] [boardsim run options]
# The arguments go to `boardsim run` exactly as given; when they name no image,
# boardsim runs the AC'97 test application (BOARDSIM_IMAGE, set below).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${BUILD_DIR:-$here/build}"
jobs="$(nproc 2>/dev/null || echo 2)"

"$here/toolchain/bootstrap.sh"
# The build's output goes to a log; when it fails, its end is shown and the
# run stops with the build's status.
mkdir -p "$build"
log="$build/run-build.log"
status=0
{ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release &&
  cmake --build "$build" -j "$jobs"; } >"$log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  tail -n 40 "$log" >&2
  echo "run.sh: the build failed (status $status); the whole log is $log" >&2
  exit "$status"
fi

# The AC'97 test application unless the arguments name an image; the text
# screen's lines on stderr unless --no-screen-echo (or BOARDSIM_SCREEN_ECHO=0).
BOARDSIM_IMAGE="$build/firmware/images/test_ac97.elf" BOARDSIM_SCREEN_ECHO="${BOARDSIM_SCREEN_ECHO:-1}" \
  exec "$build/sim/cli/boardsim" run "$@"
