#!/usr/bin/env bash
# Draws the application icon (our own drawing) and writes every size the configuration names:
# 32x32.png, 128x128.png, 128x128@2x.png, icon.ico (six images) and icon.icns.
# Needs ImageMagick and python3. Run it again after changing the drawing; commit the outputs.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
S=1024

# The tile: a rounded square, lit from the upper left, deepening to navy at the lower right.
convert -size ${S}x${S} -define gradient:angle=135 gradient:'#7aa7ff-#1d2f86' "$work/gradient.png"
convert -size ${S}x${S} xc:none -fill '#3d63e0' -draw "circle 560,560 560,80" -blur 0x160 \
  "$work/middle.png"
convert -size ${S}x${S} xc:none -fill 'rgba(255,255,255,0.30)' -draw "ellipse 330,280 300,220 0,360" \
  -blur 0x120 "$work/light.png"
convert "$work/gradient.png" "$work/middle.png" -compose over -composite \
  "$work/light.png" -compose over -composite "$work/tile.png"
convert -size ${S}x${S} xc:black -fill white -draw "roundrectangle 32,32 991,991 224,224" \
  "$work/mask.png"
convert "$work/tile.png" "$work/mask.png" -alpha off -compose copy-opacity -composite "$work/base.png"

# The face: slanted brows, a dark left eye, a magnifying lens for the right eye, and one stroke
# for the nose and the smile.
ink='#f7f4ec'
dark='#0c1640'
convert "$work/base.png" \
  -fill none -stroke "$ink" -strokewidth 44 -draw "stroke-linecap round line 286,372 424,326" \
  -draw "stroke-linecap round line 600,326 738,372" \
  -stroke none -fill "$ink" -draw "circle 356,486 356,420" \
  -fill "$dark" -draw "circle 360,492 360,456" \
  -fill "$ink" -draw "circle 664,486 664,376" \
  -fill "$dark" -draw "circle 664,486 664,404" \
  -fill "$ink" -draw "circle 664,486 664,444" \
  -fill "$dark" -draw "circle 672,480 672,456" \
  -fill none -stroke "$ink" -strokewidth 52 -draw "stroke-linecap round line 742,566 820,644" \
  -strokewidth 40 -draw "stroke-linecap round stroke-linejoin round path 'M 512,448 L 478,612 Q 500,632 540,620 M 352,690 Q 512,820 672,690'" \
  "$work/icon-1024.png"

size() { convert "$work/icon-1024.png" -filter Lanczos -resize "$1x$1" -strip "PNG32:$2"; }
size 32 32x32.png
size 128 128x128.png
size 256 "128x128@2x.png"
for s in 16 24 32 48 64 256; do size "$s" "$work/ico-$s.png"; done
convert "$work"/ico-16.png "$work"/ico-24.png "$work"/ico-32.png "$work"/ico-48.png \
  "$work"/ico-64.png "$work"/ico-256.png icon.ico
for s in 16 32 64 128 256 512 1024; do size "$s" "$work/icns-$s.png"; done

# ICNS: a header and one PNG per entry; the entry types name the pixel sizes.
python3 - "$work" <<'PY'
import struct, sys
work = sys.argv[1]
entries = [(b"icp4", 16), (b"icp5", 32), (b"icp6", 64), (b"ic07", 128), (b"ic08", 256),
           (b"ic09", 512), (b"ic10", 1024)]
body = b""
for kind, size in entries:
    data = open(f"{work}/icns-{size}.png", "rb").read()
    body += kind + struct.pack(">I", len(data) + 8) + data
open("icon.icns", "wb").write(b"icns" + struct.pack(">I", len(body) + 8) + body)
PY
