#!/usr/bin/env python3
"""Draws the amp panel's mark: a glowing cyan plectrum outline carrying one and a half periods of a decaying
wave, inside a faint ring, on a transparent 256 x 256 canvas. Writes an 8-bit RGBA PNG.

    python3 make_quorrel_mark.py OUT.png

The result is embedded in panels/src/panels/toskel/quorrel_mark_png.cpp (xxd -i)."""
import math
import struct
import sys
import zlib

N = 256
C = N / 2.0
RING_R = 118.0


def plectrum():
    # A rounded triangle, wide shoulders on top and a soft tip below: the convex hull of three corner circles
    # and a fourth that bows the top edge out.
    discs = [(C - 50, C - 38, 32.0), (C + 50, C - 38, 32.0), (C, C + 64, 12.0), (C, C - 46, 34.0)]
    pts = []
    for cx, cy, r in discs:
        for i in range(180):
            t = 2 * math.pi * i / 180
            pts.append((cx + r * math.cos(t), cy + r * math.sin(t)))
    pts = sorted(set(pts))
    def cross(o, a, b):
        return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0])
    lower, upper = [], []
    for p in pts:
        while len(lower) >= 2 and cross(lower[-2], lower[-1], p) <= 0:
            lower.pop()
        lower.append(p)
    for p in reversed(pts):
        while len(upper) >= 2 and cross(upper[-2], upper[-1], p) <= 0:
            upper.pop()
        upper.append(p)
    hull = lower[:-1] + upper[:-1]
    hull.append(hull[0])
    return hull


def wave(samples=90):
    pts = []
    R = 58.0
    for i in range(samples + 1):
        t = i / samples
        x = C - 0.62 * R + 1.24 * R * t
        y = C - 6 + 0.48 * R * (1 - t) ** 0.7 * min(6 * t, 1) * math.sin(-3 * math.pi * t)
        pts.append((x, y))
    return pts


def ring(samples=220):
    pts = [(C + RING_R * math.cos(2 * math.pi * i / samples), C + RING_R * math.sin(2 * math.pi * i / samples))
           for i in range(samples)]
    pts.append(pts[0])
    return pts


def distance_field(polys):
    far = 1e9
    field = [far] * (N * N)
    reach = 16
    for poly in polys:
        for (ax, ay), (bx, by) in zip(poly, poly[1:]):
            x0 = max(int(min(ax, bx)) - reach, 0)
            x1 = min(int(max(ax, bx)) + reach, N - 1)
            y0 = max(int(min(ay, by)) - reach, 0)
            y1 = min(int(max(ay, by)) + reach, N - 1)
            dx, dy = bx - ax, by - ay
            ll = dx * dx + dy * dy or 1e-12
            for y in range(y0, y1 + 1):
                py = y + 0.5
                row = y * N
                for x in range(x0, x1 + 1):
                    px = x + 0.5
                    u = ((px - ax) * dx + (py - ay) * dy) / ll
                    u = 0.0 if u < 0 else 1.0 if u > 1 else u
                    ex, ey = px - (ax + u * dx), py - (ay + u * dy)
                    d = ex * ex + ey * ey
                    if d < field[row + x]:
                        field[row + x] = d
    return [math.sqrt(d) for d in field]


def coverage(field, core, glow, glow_width):
    out = []
    for d in field:
        line = max(0.0, min(1.0, core + 0.5 - d))  # an anti-aliased stroke of width 2 * core
        halo = glow * math.exp(-(d / glow_width) ** 2)
        out.append(min(1.0, line + halo))
    return out


def main(path):
    lines = coverage(distance_field([plectrum(), wave()]), 1.6, 0.55, 6.5)
    circle = coverage(distance_field([ring()]), 0.9, 0.25, 4.0)
    rows = bytearray()
    for y in range(N):
        rows.append(0)  # filter: none
        for x in range(N):
            a_line = lines[y * N + x]
            a_ring = circle[y * N + x] * 0.45
            a = min(1.0, a_line + a_ring * (1 - a_line))
            # Cyan throughout; the strokes' cores whiten a little, as a glowing line does.
            white = 0.45 * min(1.0, max(0.0, a_line - 0.5) * 2.0)
            r = int(round(255 * white))
            rows += bytes((r, 255, 255, int(round(255 * a))))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", N, N, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main(sys.argv[1])
