#!/usr/bin/env python3
"""Draws the engine mark shown on the title page, ui/assets/vantrel-engine-logo.png.

A toothed gear in ink with a paper face carrying a V and a small sepia diamond,
on a transparent ground, 512 by 512 pixels. Every shape is a signed distance
field, so edges are anti-aliased without supersampling, and the PNG is written by
hand with zlib (standard library only; scripts/png_drawing.py). The output is
deterministic; run it again only to change the drawing, and commit the PNG with
it.

Usage: scripts/generate_engine_logo.py [OUTPUT]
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


def pixel(x, y):
    """Straight-alpha RGBA after painting the layers bottom to top."""
    red = green = blue = alpha = 0.0
    for shape, colour in LAYERS:
        cover = coverage(shape(x, y))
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


def main():
    output = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "ui" / "assets" / "vantrel-engine-logo.png"
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            row.extend(pixel(x + 0.5, y + 0.5))
        rows.append(row)
    png = encode_png(SIZE, SIZE, rows)
    if len(png) > BYTE_LIMIT:
        sys.exit(f"the mark is {len(png)} bytes, above the bridge's limit of {BYTE_LIMIT}")
    output.write_bytes(png)
    print(f"{output}: {len(png)} bytes")


if __name__ == "__main__":
    main()
