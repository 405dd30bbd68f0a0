#!/usr/bin/env bash
# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer
# (bounds checks included), in a build tree of its own. Any report fails the test
# that caused it.
#   tests/sanitize.sh [extra ctest arguments]
#   BUILD_DIR (default: build-asan beside build/), JOBS (default: nproc)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$here/build-asan}"
jobs="${JOBS:-$(nproc 2>/dev/null || echo 2)}"

"$here/toolchain/bootstrap.sh"
# The target C runtime does not depend on the host's flags: start from the
# main build's cache when there is one (it is checked against its inputs).
if [ ! -d "$build/mips1-runtime" ] && [ -d "$here/build/mips1-runtime" ]; then
  mkdir -p "$build"
  cp -a "$here/build/mips1-runtime" "$build/"
fi
# GCC 12 warns of maybe-uninitialized values inside libstdc++'s <regex> under
# the sanitizers (a known false alarm): that one warning stays a warning here.
flags="-fsanitize=address,undefined,bounds -fno-sanitize-recover=all -fno-omit-frame-pointer"
flags="$flags -Wno-error=maybe-uninitialized"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "-DCMAKE_C_FLAGS=$flags" "-DCMAKE_CXX_FLAGS=$flags" \
  "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined"
cmake --build "$build" -j "$jobs"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir "$build" --output-on-failure -j "$jobs" "$@"
