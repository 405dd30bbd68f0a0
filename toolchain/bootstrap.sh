#!/bin/sh
# Installs the Debian packages listed in toolchain/packages.txt that are not
# installed yet. Works on a minimal bookworm (POSIX sh, dpkg and apt only).
# Runs apt as root directly, otherwise through sudo.
set -eu

here=$(dirname "$0")
list="$here/packages.txt"
if [ ! -r "$list" ]; then
    echo "bootstrap: cannot read $list" >&2
    exit 1
fi

missing=""
# shellcheck disable=SC2013  # one package name per word is what the list holds
for pkg in $(sed -e 's/#.*//' "$list"); do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
    if [ "$status" != "installed" ]; then
        missing="$missing $pkg"
    fi
done

if [ -z "$missing" ]; then
    echo "bootstrap: all packages present"
    exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
    as_root=""
elif command -v sudo >/dev/null 2>&1; then
    as_root="sudo"
else
    echo "bootstrap: need root or sudo to install:$missing" >&2
    exit 1
fi

echo "bootstrap: installing$missing"
# The package index of a fresh system is empty; refresh it only when needed.
$as_root env DEBIAN_FRONTEND=noninteractive apt-get update
# shellcheck disable=SC2086  # word splitting of the package list is intended
$as_root env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends $missing
