#!/usr/bin/env bash
# Renders the icon set from the two drawings beside this script. The outputs are committed, so
# a build never needs this; run it again after changing mark.svg or app-icon.svg.
# Needs rsvg-convert (librsvg2-bin) and python3.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

render() { rsvg-convert -w "$2" -h "$2" "$1" -o "$3"; }

# Application icons: the window icon sizes and the two containers.
render app-icon.svg 32 32x32.png
render app-icon.svg 128 128x128.png
render app-icon.svg 256 128x128@2x.png
for s in 16 24 32 48 64 128 256 512; do render app-icon.svg "$s" "$work/app-$s.png"; done

# Tray: the mark alone in colour (toolkits that show the image as it is), and in black as a
# template image (the menu bar keeps only its shape and paints it in the bar's own colour).
for s in 16 22 32 44; do render mark.svg "$s" "tray-$s.png"; done
sed -e 's/#[0-9a-fA-F]\{6\}/#000000/g' mark.svg >"$work/mark-template.svg"
render "$work/mark-template.svg" 22 tray-template.png
render "$work/mark-template.svg" 44 tray-template@2x.png
# The symbolic icon the Linux package installs: the mark in the one grey that themes recolour.
sed -e 's/#[0-9a-fA-F]\{6\}/#bebebe/g' \
    -e 's/The orbit mark:/The orbit mark as a symbolic icon, one colour that the theme recolours:/' mark.svg >mark-symbolic.svg

python3 - "$work" <<'PY'
import struct, sys
work = sys.argv[1]
png = lambda s: open(f"{work}/app-{s}.png", "rb").read()

# Apple icon container: big-endian length-prefixed chunks, each a PNG of one size.
chunks = b""
for kind, size in [(b"icp4", 16), (b"icp5", 32), (b"ic11", 32), (b"ic12", 64), (b"ic07", 128),
                   (b"ic08", 256), (b"ic13", 256), (b"ic09", 512), (b"ic14", 512)]:
    data = png(size)
    chunks += kind + struct.pack(">I", 8 + len(data)) + data
open("icon.icns", "wb").write(b"icns" + struct.pack(">I", 8 + len(chunks)) + chunks)

# Windows icon container: a directory of PNG entries (256 is written as 0).
sizes = [16, 24, 32, 48, 64, 256]
images = [png(s) for s in sizes]
out = struct.pack("<HHH", 0, 1, len(sizes))
offset = 6 + 16 * len(sizes)
for s, data in zip(sizes, images):
    out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
open("icon.ico", "wb").write(out + b"".join(images))
PY
