#!/usr/bin/env python3
"""Draws ui/logo.png (128 x 128 RGBA): a gold shield with a dark face and a keyhole.
Pure Python (zlib only), 4 x 4 supersampling. Run: python3 ui/tools/draw_logo.py"""
import math
import os
import struct
import zlib

SIZE = 128
SAMPLES = 4


def in_shield(x, y, cx, top, half, mid, bottom, radius):
    if y < top or y > bottom:
        return False
    if y <= mid:
        w = half
        # Rounded upper corners.
        if y < top + radius:
            dy = top + radius - y
            inner = half - radius
            if abs(x - cx) > inner:
                return (abs(x - cx) - inner) ** 2 + dy ** 2 <= radius ** 2
        return abs(x - cx) <= w
    t = (y - mid) / (bottom - mid)
    w = half * math.sqrt(max(0.0, 1.0 - t * t)) * (1.0 - 0.15 * t)
    return abs(x - cx) <= w


def in_keyhole(x, y):
    if (x - 64) ** 2 + (y - 55) ** 2 <= 11.5 ** 2:
        return True
    if 58 <= y <= 88:
        t = (y - 58) / 30
        return abs(x - 64) <= 4.5 + 4.0 * t
    return False


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


GOLD_LIGHT = (0xEC, 0xCA, 0x8E)
GOLD = (0xD9, 0xA7, 0x6A)
GOLD_DARK = (0xB5, 0x81, 0x43)
FACE_TOP = (0x1A, 0x23, 0x3A)
FACE_BOTTOM = (0x09, 0x0D, 0x16)


def shade(x, y):
    """Colour and coverage of one sample."""
    if not in_shield(x, y, 64, 10, 46, 66, 121, 12):
        return None
    if in_shield(x, y, 64, 18, 38, 66, 111, 8):
        if in_keyhole(x, y):
            return mix(GOLD_LIGHT, GOLD, (y - 44) / 44)
        return mix(FACE_TOP, FACE_BOTTOM, (y - 18) / 93)
    t = ((x - 18) + (y - 10)) / 200
    return mix(GOLD_LIGHT, GOLD_DARK, max(0.0, min(1.0, t)))


def render():
    rows = []
    for py in range(SIZE):
        row = bytearray([0])  # filter: none
        for px in range(SIZE):
            acc = [0.0, 0.0, 0.0]
            hits = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = shade(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES)
                    if c is not None:
                        hits += 1
                        for i in range(3):
                            acc[i] += c[i]
            if hits:
                row += bytes(int(round(acc[i] / hits)) for i in range(3))
                row.append(int(round(255 * hits / (SAMPLES * SAMPLES))))
            else:
                row += b"\0\0\0\0"
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    pixels = render()
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(pixels, 9))
    png += chunk(b"IEND", b"")
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "logo.png")
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
