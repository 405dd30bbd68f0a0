#!/bin/sh
# The emulator's folders include one another one way only:
#   core <- bus <- cpu;  core <- dev;  board <- cpu, bus, dev;
#   host <- board;  harness <- board, host;  window <- host;  cli <- host, window.
# Prints every include that runs against that and fails if there is one.
#   check-includes.sh SIM_DIR
set -eu
sim=$1
allowed() {
    case $1 in
        core) echo "core" ;;
        bus) echo "core bus" ;;
        cpu) echo "core bus cpu" ;;
        dev) echo "core dev" ;;
        board) echo "core bus cpu dev board" ;;
        host) echo "core bus cpu dev board host" ;;
        harness) echo "core bus cpu dev board host harness" ;;
        window) echo "core bus cpu dev board host window" ;;
        cli) echo "core bus cpu dev board host window cli" ;;
        *) echo "" ;;
    esac
}
bad=0
for dir in "$sim"/*/; do
    layer=$(basename "$dir")
    ok=$(allowed "$layer")
    if [ -z "$ok" ]; then
        echo "sim/$layer: a folder with no place in the layers" >&2
        bad=1
        continue
    fi
    # Every quoted include names its folder first: "bus/bus.h".
    for hit in $(grep -rHo '^#include "[a-z_0-9]*/' "$dir" | sed 's/#include "//; s/\/$//'); do
        file=${hit%%:*}
        used=${hit##*:}
        case " $ok " in
            *" $used "*) ;;
            *) echo "${file#"$sim"/}: includes $used/ (sim/$layer may include: $ok)" >&2; bad=1 ;;
        esac
    done
done
exit $bad
