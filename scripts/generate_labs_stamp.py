#!/usr/bin/env python3
"""Draws the maker's stamp shown on world pages, ui/assets/vantrel-labs-stamp.png.

A paper plate with a double ink rule, a ticked ring carrying a V on the left and
the words VANTREL LABS in drawn capitals between two thin rules, 2500 by 750
pixels on a transparent ground. Every stroke is a signed distance to a line
segment or a circle, so edges are anti-aliased without supersampling; each
shape is only evaluated inside its own bounding box, which keeps the large
canvas quick. The PNG is written by hand with zlib (standard library only;
scripts/png_drawing.py). The output is deterministic; run it again only to
change the drawing, and commit the PNG with it.

Usage: scripts/generate_labs_stamp.py [OUTPUT]
"""

import math
import sys
from pathlib import Path

from png_drawing import encode_png, segment

WIDTH = 2500
HEIGHT = 750

INK = (0x23, 0x20, 0x19)
PAPER = (0xF6, 0xF2, 0xE8)
PLATE_ALPHA = 0.84
INK_ALPHA = 0.94

OUTER_INSET = 34.0
OUTER_RADIUS = 86.0
OUTER_HALF_WIDTH = 9.0
INNER_INSET = 66.0
INNER_RADIUS = 56.0
INNER_HALF_WIDTH = 3.0

EMBLEM_CENTRE = (372.0, 375.0)
EMBLEM_RADIUS = 196.0
EMBLEM_HALF_WIDTH = 11.0
EMBLEM_TICKS = 24
EMBLEM_V = ((292.0, 290.0), (372.0, 470.0), (452.0, 290.0))

TEXT_LEFT = 660.0
TEXT_RIGHT = 2380.0
CAP_TOP = 297.0
CAP_HEIGHT = 156.0
STROKE_HALF_WIDTH = 15.0
LETTER_GAP = 0.3
WORD_GAP = 0.8
RULE_HALF_WIDTH = 2.5
RULES_Y = (212.0, 538.0)

# Capitals as polylines in a box whose height is 1 (y grows downwards); the
# value is (advance width, polylines).
GLYPHS = {
    "V": (0.72, [[(0.0, 0.0), (0.36, 1.0), (0.72, 0.0)]]),
    "A": (0.72, [[(0.0, 1.0), (0.36, 0.0), (0.72, 1.0)], [(0.15, 0.64), (0.57, 0.64)]]),
    "N": (0.66, [[(0.0, 1.0), (0.0, 0.0), (0.66, 1.0), (0.66, 0.0)]]),
    "T": (0.7, [[(0.0, 0.0), (0.7, 0.0)], [(0.35, 0.0), (0.35, 1.0)]]),
    "R": (
        0.64,
        [
            [(0.0, 1.0), (0.0, 0.0), (0.44, 0.0), (0.58, 0.07), (0.63, 0.24), (0.58, 0.41), (0.44, 0.48), (0.0, 0.48)],
            [(0.32, 0.48), (0.64, 1.0)],
        ],
    ),
    "E": (0.6, [[(0.6, 0.0), (0.0, 0.0), (0.0, 1.0), (0.6, 1.0)], [(0.0, 0.5), (0.5, 0.5)]]),
    "L": (0.58, [[(0.0, 0.0), (0.0, 1.0), (0.58, 1.0)]]),
    "B": (
        0.66,
        [
            [(0.0, 0.0), (0.0, 1.0)],
            [(0.0, 0.0), (0.42, 0.0), (0.56, 0.07), (0.6, 0.23), (0.55, 0.4), (0.42, 0.48), (0.0, 0.48)],
            [(0.42, 0.48), (0.6, 0.56), (0.66, 0.74), (0.61, 0.91), (0.46, 1.0), (0.0, 1.0)],
        ],
    ),
    "S": (
        0.64,
        [
            [
                (0.6, 0.12),
                (0.5, 0.03),
                (0.32, 0.0),
                (0.13, 0.04),
                (0.03, 0.15),
                (0.05, 0.31),
                (0.2, 0.44),
                (0.46, 0.55),
                (0.61, 0.67),
                (0.64, 0.83),
                (0.54, 0.96),
                (0.33, 1.0),
                (0.12, 0.97),
                (0.0, 0.87),
            ]
        ],
    ),
}
WORDS = ("VANTREL", "LABS")


class Canvas:
    """Ink coverage per pixel, 0 to 1; shapes combine by their maximum."""

    def __init__(self):
        self.coverage = [0.0] * (WIDTH * HEIGHT)

    def shape(self, box, distance):
        """Adds a shape given by its signed distance inside a bounding box."""
        x0, y0, x1, y1 = box
        x0, y0 = max(0, int(math.floor(x0))), max(0, int(math.floor(y0)))
        x1, y1 = min(WIDTH - 1, int(math.ceil(x1))), min(HEIGHT - 1, int(math.ceil(y1)))
        coverage = self.coverage
        for y in range(y0, y1 + 1):
            py = y + 0.5
            row = y * WIDTH
            for x in range(x0, x1 + 1):
                d = distance(x + 0.5, py)
                if d < 0.5:
                    value = 1.0 if d <= -0.5 else 0.5 - d
                    if value > coverage[row + x]:
                        coverage[row + x] = value

    def segment(self, a, b, half_width):
        reach = half_width + 1
        box = (min(a[0], b[0]) - reach, min(a[1], b[1]) - reach, max(a[0], b[0]) + reach, max(a[1], b[1]) + reach)
        self.shape(box, lambda x, y: segment(x, y, a, b, half_width))

    def polyline(self, points, half_width):
        for a, b in zip(points, points[1:]):
            self.segment(a, b, half_width)

    def ring(self, centre, radius, half_width, quadrant=None):
        """A circle's outline; with a quadrant (sx, sy), only that quarter of it."""
        cx, cy = centre

        def distance(x, y):
            if quadrant is not None and ((x - cx) * quadrant[0] < 0 or (y - cy) * quadrant[1] < 0):
                return 1.0
            return abs(math.hypot(x - cx, y - cy) - radius) - half_width

        reach = radius + half_width + 1
        self.shape((cx - reach, cy - reach, cx + reach, cy + reach), distance)

    def rounded_outline(self, inset, radius, half_width):
        left, top, right, bottom = inset, inset, WIDTH - inset, HEIGHT - inset
        self.segment((left + radius, top), (right - radius, top), half_width)
        self.segment((left + radius, bottom), (right - radius, bottom), half_width)
        self.segment((left, top + radius), (left, bottom - radius), half_width)
        self.segment((right, top + radius), (right, bottom - radius), half_width)
        for cx, cy, quadrant in (
            (left + radius, top + radius, (-1, -1)),
            (right - radius, top + radius, (1, -1)),
            (left + radius, bottom - radius, (-1, 1)),
            (right - radius, bottom - radius, (1, 1)),
        ):
            self.ring((cx, cy), radius, half_width, quadrant)


def inside_plate(x, y):
    """Whether a pixel centre lies inside the outer rule's centre line."""
    left, top, right, bottom = OUTER_INSET, OUTER_INSET, WIDTH - OUTER_INSET, HEIGHT - OUTER_INSET
    if not (left <= x <= right and top <= y <= bottom):
        return False
    cx = min(max(x, left + OUTER_RADIUS), right - OUTER_RADIUS)
    cy = min(max(y, top + OUTER_RADIUS), bottom - OUTER_RADIUS)
    return math.hypot(x - cx, y - cy) <= OUTER_RADIUS


def draw_emblem(canvas):
    canvas.ring(EMBLEM_CENTRE, EMBLEM_RADIUS, EMBLEM_HALF_WIDTH)
    cx, cy = EMBLEM_CENTRE
    for tick in range(EMBLEM_TICKS):
        angle = 2 * math.pi * tick / EMBLEM_TICKS
        inner = EMBLEM_RADIUS - 44
        outer = EMBLEM_RADIUS - 26
        a = (cx + inner * math.cos(angle), cy + inner * math.sin(angle))
        b = (cx + outer * math.cos(angle), cy + outer * math.sin(angle))
        canvas.segment(a, b, 4.0)
    canvas.polyline(list(EMBLEM_V), 17.0)


def words_width():
    advances = [sum(GLYPHS[letter][0] for letter in word) + LETTER_GAP * (len(word) - 1) for word in WORDS]
    return sum(advances) + WORD_GAP * (len(WORDS) - 1)


def draw_words(canvas):
    scale = CAP_HEIGHT
    x = TEXT_LEFT + ((TEXT_RIGHT - TEXT_LEFT) - words_width() * scale) / 2
    for index, word in enumerate(WORDS):
        if index:
            x += WORD_GAP * scale
        for position, letter in enumerate(word):
            if position:
                x += LETTER_GAP * scale
            advance, strokes = GLYPHS[letter]
            for stroke in strokes:
                canvas.polyline([(x + u * scale, CAP_TOP + v * scale) for u, v in stroke], STROKE_HALF_WIDTH)
            x += advance * scale
    for y in RULES_Y:
        canvas.segment((TEXT_LEFT, y), (TEXT_RIGHT, y), RULE_HALF_WIDTH)


def rows(canvas):
    """RGBA rows: ink over the paper plate, both on a transparent ground."""
    coverage = canvas.coverage
    for y in range(HEIGHT):
        row = bytearray()
        for x in range(WIDTH):
            ink = coverage[y * WIDTH + x] * INK_ALPHA
            plate = PLATE_ALPHA if inside_plate(x + 0.5, y + 0.5) else 0.0
            alpha = ink + plate * (1 - ink)
            if alpha <= 0:
                row += b"\x00\x00\x00\x00"
                continue
            weight = plate * (1 - ink)
            row += bytes(round((i * ink + p * weight) / alpha) for i, p in zip(INK, PAPER))
            row.append(round(alpha * 255))
        yield row


def main():
    default = Path(__file__).resolve().parent.parent / "ui" / "assets" / "vantrel-labs-stamp.png"
    output = Path(sys.argv[1]) if len(sys.argv) > 1 else default
    canvas = Canvas()
    canvas.rounded_outline(OUTER_INSET, OUTER_RADIUS, OUTER_HALF_WIDTH)
    canvas.rounded_outline(INNER_INSET, INNER_RADIUS, INNER_HALF_WIDTH)
    draw_emblem(canvas)
    draw_words(canvas)
    output.write_bytes(encode_png(WIDTH, HEIGHT, rows(canvas)))
    print(f"{output}: {output.stat().st_size} bytes")


if __name__ == "__main__":
    main()
