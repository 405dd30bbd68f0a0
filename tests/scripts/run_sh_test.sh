#!/usr/bin/env bash
# run.sh as a user calls it, on a stand-in checkout: a bootstrap that has
# nothing to install, a cmake that builds (or fails when told to), and a
# boardsim that prints the arguments and the default image it was given.
#   run_sh_test.sh RUN_SH SCRATCH_DIR
set -euo pipefail
run_sh=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
mkdir -p "$work/toolchain" "$work/bin" "$work/build/sim/cli" "$work/build/firmware/images"
cp "$run_sh" "$work/run.sh"
printf '#!/bin/sh\nexit 0\n' >"$work/toolchain/bootstrap.sh"
cat >"$work/bin/cmake" <<'EOF'
#!/bin/sh
if [ "$1" = --build ] && [ -n "${FAKE_BUILD_ERROR:-}" ]; then
    echo "[1/2] Building CXX object something.o"
    echo "$FAKE_BUILD_ERROR"
    exit 3
fi
echo "cmake $*"
EOF
cat >"$work/build/sim/cli/boardsim" <<'EOF'
#!/bin/sh
echo "default=${BOARDSIM_IMAGE:-}"
for a in "$@"; do echo "arg=$a"; done
EOF
chmod +x "$work/toolchain/bootstrap.sh" "$work/bin/cmake" "$work/build/sim/cli/boardsim"
export PATH="$work/bin:$PATH"
unset BUILD_DIR FAKE_BUILD_ERROR

failures=0
expect() {  # NAME EXPECTED ACTUAL
    if [ "$2" != "$3" ]; then
        printf 'FAIL %s\n--- expected\n%s\n--- got\n%s\n' "$1" "$2" "$3" >&2
        failures=$((failures + 1))
    fi
}
images="$work/build/firmware/images"

# The arguments reach boardsim run as typed, whatever their suffix.
expect "an image of the user's" "default=$images/test_ac97.elf
arg=run
arg=demo.bin" "$("$work/run.sh" demo.bin 2>/dev/null)"
expect "options only" "default=$images/test_ac97.elf
arg=run
arg=--uart1
arg=log.elf
arg=--seconds
arg=2" "$("$work/run.sh" --uart1 log.elf --seconds 2 2>/dev/null)"
expect "blanks inside an argument" "default=$images/test_ac97.elf
arg=run
arg=my image.elf
arg=--max-cycles=5" "$("$work/run.sh" 'my image.elf' --max-cycles=5 2>/dev/null)"

# No arguments: the AC'97 test application.
expect "the AC'97 application" "default=$images/test_ac97.elf
arg=run" "$("$work/run.sh" 2>/dev/null)"

# The text screen's lines are on by default, and the user's word holds.
printf '#!/bin/sh\necho "screen=${BOARDSIM_SCREEN_ECHO:-}"\n' >"$work/build/sim/cli/boardsim"
expect "the screen's lines" "screen=1" "$("$work/run.sh" 2>/dev/null)"
expect "the screen's lines off" "screen=0" "$(BOARDSIM_SCREEN_ECHO=0 "$work/run.sh" 2>/dev/null)"

# A failed build shows its error and ends with the build's status.
status=0
err=$(FAKE_BUILD_ERROR="sim/x.cpp:1:1: error: something is wrong" "$work/run.sh" 2>&1 >/dev/null) || status=$?
expect "the build's status" 3 "$status"
case "$err" in
    *"sim/x.cpp:1:1: error: something is wrong"*"run.sh: the build failed (status 3); the whole log is $work/build/run-build.log"*) ;;
    *) expect "the build's error on stderr" "(the error and the log's name)" "$err" ;;
esac

exit "$failures"
