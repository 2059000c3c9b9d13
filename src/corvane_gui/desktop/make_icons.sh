#!/usr/bin/env bash
# Makes the window icons in assets/ from assets/corvane_icon.svg (run after editing the
# SVG; the results are committed): corvane_icon_64.png, corvane_icon_256.png and
# corvane.ico with PNG images of 16 to 256 pixels. Needs rsvg-convert (librsvg2-bin).
set -euo pipefail
top="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
assets="$top/assets"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
for size in 16 24 32 48 64 128 256; do
  rsvg-convert -w "$size" -h "$size" "$assets/corvane_icon.svg" -o "$tmp/$size.png"
done
cp "$tmp/64.png" "$assets/corvane_icon_64.png"
cp "$tmp/256.png" "$assets/corvane_icon_256.png"
python3 - "$tmp" "$assets/corvane.ico" <<'PY'
import struct, sys, os
src, out = sys.argv[1], sys.argv[2]
sizes = [16, 24, 32, 48, 64, 128, 256]
images = [open(os.path.join(src, f"{s}.png"), "rb").read() for s in sizes]
header = struct.pack("<HHH", 0, 1, len(sizes))
offset = 6 + 16 * len(sizes)
entries = b""
for s, data in zip(sizes, images):
    entries += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
    offset += len(data)
tmp_out = out + ".tmp"
with open(tmp_out, "wb") as f:
    f.write(header + entries + b"".join(images))
os.replace(tmp_out, out)
PY
