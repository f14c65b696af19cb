#!/bin/sh
# with-a11y.sh COMMAND [ARG...]
#
# Runs COMMAND on a D-Bus session bus of its own (dbus-run-session), where
# the accessibility bus (at-spi-bus-launcher) starts when first asked for,
# with a runtime folder of its own for that bus's socket, so that runs side
# by side never meet. The exit status is COMMAND's.
set -u
if [ "$#" -eq 0 ]; then
    echo "usage: $0 COMMAND [ARG...]" >&2
    exit 2
fi
for tool in dbus-run-session /usr/libexec/at-spi-bus-launcher; do
    if ! command -v "$tool" >/dev/null 2>&1 && [ ! -x "$tool" ]; then
        echo "with-a11y.sh: $tool is not installed (scripts/install-deps installs it)" >&2
        exit 2
    fi
done
runtime=$(mktemp -d "${TMPDIR:-/tmp}/with-a11y.XXXXXX") || exit 2
trap 'rm -rf "$runtime"' EXIT
trap 'exit 130' INT TERM
chmod 700 "$runtime"
export XDG_RUNTIME_DIR="$runtime"
rc=0
dbus-run-session -- "$@" || rc=$?
exit $rc
