#!/usr/bin/env bash
# with-tray.sh COMMAND [ARG...]
#
# Runs COMMAND on a private X server (Xvfb, on a free display) that has a
# system tray (trayer), with DISPLAY set and QT_QPA_PLATFORM=xcb, and cleans
# both up afterwards. The exit status is COMMAND's.
set -u

if [ "$#" -eq 0 ]; then
    echo "usage: $0 COMMAND [ARG...]" >&2
    exit 2
fi
for tool in Xvfb trayer xdotool; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "with-tray.sh: $tool is not installed" >&2
        exit 2
    fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/with-tray.XXXXXX")
xvfb_pid=""
tray_pid=""
cleanup() {
    [ -n "$tray_pid" ] && kill "$tray_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
    [ -n "$tray_pid" ] && wait "$tray_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Xvfb picks a free display itself and writes its number to fd 3.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 1 300); do
    [ -s "$work/display" ] && break
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then
        echo "with-tray.sh: Xvfb did not start:" >&2
        cat "$work/xvfb.log" >&2
        exit 2
    fi
    sleep 0.1
done
if [ ! -s "$work/display" ]; then
    echo "with-tray.sh: Xvfb gave no display number" >&2
    exit 2
fi
export DISPLAY=":$(head -n 1 "$work/display")"
# ... and takes connections.
for _ in $(seq 1 300); do
    xdotool getdisplaygeometry >/dev/null 2>&1 && break
    sleep 0.1
done

# The tray is there once trayer has mapped its panel window. A trayer that
# gave up (a busy machine) is started again.
ready=""
for _ in 1 2 3; do
    trayer --edge bottom --align right --widthtype request --height 24 --SetDockType true \
        >"$work/trayer.log" 2>&1 &
    tray_pid=$!
    for _ in $(seq 1 300); do
        if xdotool search --onlyvisible --name '^panel$' >/dev/null 2>&1; then
            ready=1
            break
        fi
        kill -0 "$tray_pid" 2>/dev/null || break
        sleep 0.1
    done
    [ -n "$ready" ] && break
    kill "$tray_pid" 2>/dev/null
    wait "$tray_pid" 2>/dev/null
    tray_pid=""
done
if [ -z "$ready" ]; then
    echo "with-tray.sh: the tray (trayer) did not come up:" >&2
    cat "$work/trayer.log" >&2
    exit 2
fi

export QT_QPA_PLATFORM=xcb
"$@"
