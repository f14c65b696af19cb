#!/usr/bin/env bash
# package_test.sh BUILD_DIR DESKTOP_TEST
#
# Builds the Debian package from BUILD_DIR (CPack), checks its control data,
# unpacks it into a scratch root (dpkg -x), validates the desktop entry and
# the metainfo as installed, and runs DESKTOP_TEST on the installed program
# on a private X server with a tray.
set -euo pipefail

build=$1
desktop_test=$2
here=$(cd "$(dirname "$0")" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/package-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log" >&2
    exit 1
}
debs=("$work"/out/*.deb)
[ "${#debs[@]}" -eq 1 ] || { echo "expected one package, got: ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}

fail() { echo "package_test: $*" >&2; exit 1; }

info=$(dpkg-deb -I "$deb")
echo "$info"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in wget qt6-translations-l10n libqt6core6 libqt6gui6 libqt6widgets6 libqt6network6; do
    grep -Eq "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed: $depends"
done
[ "$(dpkg-deb -f "$deb" Package)" = kessamont ] || fail "wrong package name"

dpkg -x "$deb" "$work/root"
root=$work/root
for path in usr/bin/kessamont \
            usr/share/applications/kessamont.desktop \
            usr/share/metainfo/io.github.kessamont.kessamont.metainfo.xml \
            usr/share/icons/hicolor/scalable/apps/kessamont.svg; do
    [ -f "$root/$path" ] || fail "missing $path"
done
for size in 16 22 24 32 48 64 128 256; do
    icon=$root/usr/share/icons/hicolor/${size}x$size/apps/kessamont.png
    [ -f "$icon" ] || fail "missing ${size}x$size icon"
    file "$icon" | grep -q "PNG image data, $size x $size" || fail "bad ${size}x$size icon: $(file "$icon")"
done

desktop-file-validate "$root/usr/share/applications/kessamont.desktop"
appstreamcli validate --no-net "$root/usr/share/metainfo/io.github.kessamont.kessamont.metainfo.xml"

# Answers without a display.
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/kessamont" --version | grep -qx "Kessamont [0-9.]*" \
    || fail "--version"

# The installed program end to end (the test also checks that nothing
# changes beside the installed files).
KESSAMONT_INSTALLED_ROOT=$root "$here/../gui/with-tray.sh" "$desktop_test"
