#!/usr/bin/env python3
"""Draws the app icon: a white ring with a tick on a blue rounded square.

Writes app_icon.ico with seven images (16 to 256 pixels): 32-bit bitmaps for
the small sizes, PNG for 256 as Windows expects. Standard library only.
"""
import math
import struct
import sys
import zlib

SIZES = [16, 20, 24, 32, 40, 48, 256]
SUPERSAMPLE = 4
BLUE = (0x2B, 0x59, 0xC3)
WHITE = (0xFF, 0xFF, 0xFF)


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def sample(x, y):
    """Colour and coverage of one point of the unit square (y downwards)."""
    corner = 0.2
    cx, cy = min(max(x, corner), 1 - corner), min(max(y, corner), 1 - corner)
    if math.hypot(x - cx, y - cy) > corner:
        return None
    ring = abs(math.hypot(x - 0.5, y - 0.5) - 0.3)
    tick = min(segment_distance(x, y, 0.36, 0.5, 0.47, 0.62), segment_distance(x, y, 0.47, 0.62, 0.66, 0.38))
    if ring < 0.065 or tick < 0.055:
        return WHITE
    return BLUE


def render(size):
    """Rows of (r, g, b, a), top row first."""
    rows = []
    n = SUPERSAMPLE
    for row in range(size):
        pixels = []
        for column in range(size):
            total = [0, 0, 0]
            covered = 0
            for sy in range(n):
                for sx in range(n):
                    colour = sample((column + (sx + 0.5) / n) / size, (row + (sy + 0.5) / n) / size)
                    if colour is not None:
                        covered += 1
                        for i in range(3):
                            total[i] += colour[i]
            if covered:
                pixels.append(tuple(round(c / covered) for c in total) + (round(255 * covered / (n * n)),))
            else:
                pixels.append((0, 0, 0, 0))
        rows.append(pixels)
    return rows


def bitmap(rows):
    size = len(rows)
    header = struct.pack('<IiiHHIIiiII', 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b''.join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = bytes(mask_stride * size)  # the alpha channel decides transparency
    return header + colour + mask


def png(rows):
    size = len(rows)
    raw = b''.join(b'\0' + b''.join(bytes(p) for p in row) for row in rows)

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def main(path):
    images = [(size, png(render(size)) if size >= 256 else bitmap(render(size))) for size in SIZES]
    directory = struct.pack('<HHH', 0, 1, len(images))
    offset = 6 + 16 * len(images)
    data = b''
    for size, image in images:
        side = 0 if size >= 256 else size
        directory += struct.pack('<BBBBHHII', side, side, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    with open(path, 'wb') as out:
        out.write(directory + data)


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else 'app_icon.ico')
