#!/usr/bin/env python3
"""Renders the logo: a sensor head sending three scan arcs, on a rounded tile.

assets/logo.png is the 128 px window icon; assets/icons/logo-N.png are the other sizes of
the desktop's icon theme. The shape is drawn on a 128-unit grid and scaled to each size.
Pure standard library, so anyone can re-render them: python3 assets/render_logo.py
"""
import math
import os
import struct
import zlib

SIZE = 128  # the design grid; also the size of logo.png
THEME_SIZES = (16, 32, 48, 64, 256)
SS = 4  # supersampling per axis, for smooth edges


def inside(x, y):
    """Colour (r, g, b) of the shape at (x, y) in 0..SIZE, or None for transparent."""
    cx, cy = SIZE / 2, SIZE / 2
    r = 20  # corner radius of the tile
    dx = max(abs(x - cx) - (SIZE / 2 - 6 - r), 0)
    dy = max(abs(y - cy) - (SIZE / 2 - 6 - r), 0)
    if dx * dx + dy * dy > r * r:
        return None
    # Sensor head: a disc at the lower left.
    hx, hy = 40, 88
    d = math.hypot(x - hx, y - hy)
    if d < 13:
        return (255, 255, 255) if d > 6 else (255, 152, 0)
    # Scan arcs fanning out to the upper right.
    ang = math.degrees(math.atan2(hy - y, x - hx))
    if -10 <= ang <= 100:
        for radius in (30, 48, 66):
            if abs(d - radius) < 4.5:
                return (255, 255, 255)
    return (21, 101, 192)


def render(size=SIZE):
    scale = SIZE / size
    rows = []
    for py in range(size):
        row = bytearray([0])  # PNG filter type: none
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SS):
                for sx in range(SS):
                    c = inside((px + (sx + 0.5) / SS) * scale, (py + (sy + 0.5) / SS) * scale)
                    if c:
                        acc[0] += c[0]
                        acc[1] += c[1]
                        acc[2] += c[2]
                        acc[3] += 255
            n = SS * SS
            a = acc[3] / n
            if a:
                cov = acc[3] / 255
                row += bytes([round(acc[0] / cov), round(acc[1] / cov), round(acc[2] / cov),
                              round(a)])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    return png


def write(path, size):
    with open(path, "wb") as f:
        f.write(render(size))


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    write(os.path.join(here, "logo.png"), SIZE)
    os.makedirs(os.path.join(here, "icons"), exist_ok=True)
    for n in THEME_SIZES:
        write(os.path.join(here, "icons", "logo-%d.png" % n), n)
