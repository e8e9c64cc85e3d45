#!/usr/bin/env python3
"""Draws the engine mark: the title page's picture, ui/assets/vantrel-engine-logo.png,
and the application icons in icons/ (ICON_SIZES, each "{size}x{size}.png").

A toothed gear in ink with a paper face carrying a V and a small sepia diamond,
on a transparent ground, 512 by 512 pixels. Every shape is a signed distance
field, so edges are anti-aliased without supersampling at any size (an icon is
the same drawing sampled on a coarser grid), and the PNG is written by hand with
zlib (standard library only; scripts/png_drawing.py). The output is
deterministic; run it again only to change the drawing, and commit the PNGs with
it (ctest's desktop.icons checks that they match).

Usage: scripts/generate_engine_logo.py             the mark and the icons in place
       scripts/generate_engine_logo.py OUTPUT      the mark only, into OUTPUT
       scripts/generate_engine_logo.py --icons DIR the icons only, into DIR
"""

import math
import sys
from pathlib import Path

from png_drawing import encode_png, segment

SIZE = 512
CENTRE = SIZE / 2
# The frame bridge refuses a larger mark.
BYTE_LIMIT = 163_840

INK = (0x23, 0x20, 0x19)
SEPIA = (0x8A, 0x7A, 0x5C)
PAPER = (0xF6, 0xF2, 0xE8)

TEETH = 16
ROOT_RADIUS = 200.0
TIP_RADIUS = 238.0
TOOTH_HALF_WIDTH = 19.0
FACE_RADIUS = 150.0
V_HALF_WIDTH = 17.0
V_LEFT = (178.0, 178.0)
V_RIGHT = (334.0, 178.0)
V_BOTTOM = (256.0, 334.0)
DIAMOND_CENTRE = (256.0, 146.0)
DIAMOND_RADIUS = 15.0

# The sizes desktops ask an application for; 512 is the mark itself.
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256, 512)


def circle(x, y, cx, cy, radius):
    return math.hypot(x - cx, y - cy) - radius


def box(x, y, half_width, half_height):
    """An axis-aligned box centred on the origin."""
    qx = abs(x) - half_width
    qy = abs(y) - half_height
    return math.hypot(max(qx, 0.0), max(qy, 0.0)) + min(max(qx, qy), 0.0)


def gear(x, y):
    """Disc with teeth, without its face: the ink part of the gear."""
    rx, ry = x - CENTRE, y - CENTRE
    distance = math.hypot(rx, ry) - ROOT_RADIUS
    angle = math.atan2(ry, rx)
    step = 2 * math.pi / TEETH
    # Only the nearest tooth can be the closest one.
    nearest = round(angle / step) * step
    cos_a, sin_a = math.cos(-nearest), math.sin(-nearest)
    tx = rx * cos_a - ry * sin_a
    ty = rx * sin_a + ry * cos_a
    middle = (ROOT_RADIUS + TIP_RADIUS) / 2 - 6
    tooth = box(tx - middle, ty, (TIP_RADIUS - ROOT_RADIUS) / 2 + 6, TOOTH_HALF_WIDTH)
    body = min(distance, tooth)
    return max(body, -circle(x, y, CENTRE, CENTRE, FACE_RADIUS))


def face(x, y):
    return circle(x, y, CENTRE, CENTRE, FACE_RADIUS + 1)


def letter_v(x, y):
    return min(segment(x, y, V_LEFT, V_BOTTOM, V_HALF_WIDTH), segment(x, y, V_RIGHT, V_BOTTOM, V_HALF_WIDTH))


def diamond(x, y):
    cx, cy = DIAMOND_CENTRE
    return (abs(x - cx) + abs(y - cy) - DIAMOND_RADIUS) / math.sqrt(2)


LAYERS = ((face, PAPER), (gear, INK), (letter_v, INK), (diamond, SEPIA))


def coverage(distance):
    return max(0.0, min(1.0, 0.5 - distance))


def pixel(x, y, scale=1.0):
    """Straight-alpha RGBA after painting the layers bottom to top; a pixel of
    the output covers scale by scale units of the drawing."""
    red = green = blue = alpha = 0.0
    for shape, colour in LAYERS:
        cover = coverage(shape(x, y) / scale)
        if cover == 0.0:
            continue
        out_alpha = cover + alpha * (1 - cover)
        red = (colour[0] * cover + red * alpha * (1 - cover)) / out_alpha
        green = (colour[1] * cover + green * alpha * (1 - cover)) / out_alpha
        blue = (colour[2] * cover + blue * alpha * (1 - cover)) / out_alpha
        alpha = out_alpha
    if alpha == 0.0:
        return (0, 0, 0, 0)
    return (round(red), round(green), round(blue), round(alpha * 255))


def draw(size):
    """The mark as a PNG of size by size pixels."""
    scale = SIZE / size
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            row.extend(pixel((x + 0.5) * scale, (y + 0.5) * scale, scale))
        rows.append(row)
    return encode_png(size, size, rows)


def write(output, png):
    output.write_bytes(png)
    print(f"{output}: {len(png)} bytes")


def write_mark(output):
    png = draw(SIZE)
    if len(png) > BYTE_LIMIT:
        sys.exit(f"the mark is {len(png)} bytes, above the bridge's limit of {BYTE_LIMIT}")
    write(output, png)


def write_icons(folder):
    folder.mkdir(parents=True, exist_ok=True)
    for size in ICON_SIZES:
        write(folder / f"{size}x{size}.png", draw(size))


def main():
    root = Path(__file__).resolve().parent.parent
    arguments = sys.argv[1:]
    if not arguments:
        write_mark(root / "ui" / "assets" / "vantrel-engine-logo.png")
        write_icons(root / "icons")
    elif len(arguments) == 2 and arguments[0] == "--icons":
        write_icons(Path(arguments[1]))
    elif len(arguments) == 1 and not arguments[0].startswith("-"):
        write_mark(Path(arguments[0]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
