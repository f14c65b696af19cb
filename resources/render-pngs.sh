#!/bin/sh
# Renders the PNG copies of the SVG pictures in this folder.
# Run by hand after editing an SVG; the build uses the committed PNGs.
# Needs rsvg-convert (Debian: librsvg2-bin) or, failing that, ImageMagick.
set -eu
cd "$(dirname "$0")"

render() { # render SRC.svg OUT.png WIDTH HEIGHT
    if command -v rsvg-convert >/dev/null 2>&1; then
        rsvg-convert -w "$3" -h "$4" -o "$2" "$1"
    elif command -v convert >/dev/null 2>&1; then
        convert -background none -density 384 "$1" -resize "$3x$4!" \
            -define png:exclude-chunks=date,time "$2"
    else
        echo "render-pngs.sh: need rsvg-convert or ImageMagick convert" >&2
        exit 1
    fi
    echo "$2 (${3}x$4)"
}

for g in check members settings about exit; do
    size=16
    [ "$g" = check ] && size=18
    render "glyphs/$g.svg" "glyphs/$g.png" "$size" "$size"
done

render icons/tray.svg    icons/tray.png    64 64
render icons/tray.svg    icons/tray-32.png 32 32
# the 16-pixel tray icon has its own drawing, aligned to the pixel grid
render icons/tray-16.svg icons/tray-16.png 16 16

render pictures/setup.svg pictures/setup.png 370 344
render pictures/about.svg pictures/about.png 302 206

# The program's icon in the desktop's icon theme (installed from packaging/).
for size in 16 22 24 32 48 64 128 256; do
    src=icons/tray.svg
    [ "$size" = 16 ] && src=icons/tray-16.svg
    mkdir -p "../packaging/icons/${size}x$size"
    render "$src" "../packaging/icons/${size}x$size/kessamont.png" "$size" "$size"
done
