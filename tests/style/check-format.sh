#!/bin/sh
# The C and C++ sources follow .clang-format (hand-laid tables sit between
# clang-format off and on). Lists the files that do not, and fails.
#   check-format.sh TOP
set -eu
cd "$1"
bad=0
for f in $(git ls-files '*.c' '*.cpp' '*.h'); do
    if ! clang-format --style=file --dry-run --Werror "$f" >/dev/null 2>&1; then
        echo "not formatted: $f (clang-format -i --style=file $f)"
        bad=1
    fi
done
exit $bad
