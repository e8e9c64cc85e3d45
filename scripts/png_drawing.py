"""Shared by the asset generators: the signed distance to a thick line segment
and a hand-written PNG encoder for 8-bit RGBA images (standard library only)."""

import math
import struct
import zlib


def segment(x, y, a, b, half_width):
    """Signed distance from (x, y) to the segment a-b drawn half_width thick."""
    ax, ay = a
    bx, by = b
    px, py = x - ax, y - ay
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, (px * dx + py * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - dx * t, py - dy * t) - half_width


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def encode_png(width, height, rows):
    """A PNG of straight-alpha RGBA rows (each width * 4 bytes), unfiltered."""
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    raw = b"".join(b"\x00" + bytes(row) for row in rows)  # filter type None
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", header)
        + chunk(b"IDAT", zlib.compress(raw, 9))
        + chunk(b"IEND", b"")
    )
