#!/usr/bin/python3
"""Draws the exporter's icon, a gauge on a disc in the landing page's colours,
and writes it as a 32x32 32-bit ICO file embedded in a C++ source.

    /usr/bin/python3 tools/favicon/make_favicon.py            # writes src/server/favicon_data.cpp
    /usr/bin/python3 tools/favicon/make_favicon.py --ico x.ico --preview x.png

The picture is made of shapes, each a test "is this point inside", painted in
order over a transparent square and sampled 8x8 times per pixel, which gives
smooth edges in the alpha channel.
"""

import argparse
import math
import pathlib
import struct
import zlib

SIZE = 32
SAMPLES = 8  # per axis and pixel
CENTRE = (16.0, 16.0)

# Colours as (r, g, b, a) with components in 0..1.
PAGE_FROM = (0x6E / 255, 0x7D / 255, 0xFF / 255)  # the page gradient's first colour
PAGE_TO = (0x00 / 255, 0xB5 / 255, 0xE2 / 255)  # and its second
WHITE = (1.0, 1.0, 1.0)
INK = (0x1F / 255, 0x25 / 255, 0x47 / 255)  # dark navy for the hub's centre

DISC_RADIUS = 15.6
ARC_RADIUS = 10.6  # centre line of the dial's band
ARC_WIDTH = 3.0
ARC_START = 225.0  # degrees, counter-clockwise from the right; the band runs clockwise
ARC_END = -45.0
ARC_LEVEL = 0.72  # how far along the band the bright part reaches
NEEDLE_ANGLE = 52.0
NEEDLE_LENGTH = 11.0
NEEDLE_BASE = 2.2  # half-widths
NEEDLE_TIP = 1.0
HUB_RADIUS = 3.4
HUB_DOT = 1.2


def polar(x, y):
    """Distance and angle (degrees, counter-clockwise, y up) of a point from the centre."""
    dx, dy = x - CENTRE[0], CENTRE[1] - y
    return math.hypot(dx, dy), math.degrees(math.atan2(dy, dx))


def point_at(angle, radius):
    a = math.radians(angle)
    return CENTRE[0] + radius * math.cos(a), CENTRE[1] - radius * math.sin(a)


def sweep(angle):
    """How far along the band (0 at ARC_START, 1 at ARC_END) an angle lies, or None."""
    total = ARC_START - ARC_END
    along = (ARC_START - angle) % 360.0
    return along / total if along <= total else None


def in_band(x, y, level_from, level_to):
    """Inside the stretch of the dial's band between two levels, with round ends."""
    r, a = polar(x, y)
    s = sweep(a)
    if s is not None and level_from <= s <= level_to and abs(r - ARC_RADIUS) <= ARC_WIDTH / 2:
        return True
    for level in (level_from, level_to):
        ex, ey = point_at(ARC_START - level * (ARC_START - ARC_END), ARC_RADIUS)
        if math.hypot(x - ex, y - ey) <= ARC_WIDTH / 2:
            return True
    return False


def in_needle(x, y):
    """A capsule that tapers from the hub to the tip."""
    tx, ty = point_at(NEEDLE_ANGLE, NEEDLE_LENGTH)
    vx, vy = tx - CENTRE[0], ty - CENTRE[1]
    t = ((x - CENTRE[0]) * vx + (y - CENTRE[1]) * vy) / (vx * vx + vy * vy)
    t = min(1.0, max(0.0, t))
    px, py = CENTRE[0] + t * vx, CENTRE[1] + t * vy
    return math.hypot(x - px, y - py) <= NEEDLE_BASE + (NEEDLE_TIP - NEEDLE_BASE) * t


def disc_colour(x, y):
    """The page's 45-degree gradient: first colour bottom left, second top right."""
    t = ((x / SIZE) + (1 - y / SIZE)) / 2
    return tuple(f + (g - f) * t for f, g in zip(PAGE_FROM, PAGE_TO))


def paint(x, y):
    """The colour (r, g, b, a) at one sample point, painting the shapes in order."""
    r, _ = polar(x, y)
    if r > DISC_RADIUS:
        return (0.0, 0.0, 0.0, 0.0)
    colour = disc_colour(x, y)

    def over(top, alpha):
        nonlocal colour
        colour = tuple(c + (t - c) * alpha for c, t in zip(colour, top))

    if in_band(x, y, 0.0, 1.0):
        over(WHITE, 0.35)
    if in_band(x, y, 0.0, ARC_LEVEL):
        over(WHITE, 1.0)
    if in_needle(x, y):
        over(WHITE, 1.0)
    if r <= HUB_RADIUS:
        over(WHITE, 1.0)
    if r <= HUB_DOT:
        over(INK, 1.0)
    return (*colour, 1.0)


def render():
    """Rows of (r, g, b, a) byte tuples, top row first."""
    rows = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            acc = [0.0, 0.0, 0.0, 0.0]  # premultiplied sums
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    r, g, b, a = paint(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = SAMPLES * SAMPLES
            alpha = acc[3] / n
            if alpha == 0:
                row.append((0, 0, 0, 0))
                continue
            rgb = [round(255 * c / acc[3]) for c in acc[:3]]
            row.append((*rgb, round(255 * alpha)))
        rows.append(row)
    return rows


def ico_bytes(rows):
    """The ICO file: header, one directory entry, a 40-byte bitmap header whose
    height counts the colour rows and the mask rows, BGRA pixels bottom row
    first, then the 1-bit mask (1 = transparent) bottom row first."""
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask = bytearray()
    for row in reversed(rows):
        bits = 0
        for (_, _, _, a) in row:
            bits = (bits << 1) | (1 if a == 0 else 0)
        mask += bits.to_bytes(SIZE // 8, "big")
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 32, 0, len(pixels), 8504, 8504, 0, 0)
    image = info + pixels + bytes(mask)
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    data = header + entry + image
    assert len(data) == 4286, len(data)
    return data


def cpp_source(data):
    lines = [
        "// Generated by tools/favicon/make_favicon.py; edit the script, not this file.",
        '#include "server/head.h"',
        "",
        "namespace server {",
        "",
        "const unsigned char kFaviconData[kFaviconSize] = {",
    ]
    for i in range(0, len(data), 16):
        lines.append("    " + " ".join(f"0x{b:02x}," for b in data[i:i + 16]))
    lines += ["};", "", "}  // namespace server", ""]
    return "\n".join(lines)


def png_bytes(rows, scale):
    """An RGBA PNG of the picture, each pixel drawn as a scale x scale square on
    a checkerboard, so that the transparency shows."""
    def px(x, y):
        r, g, b, a = rows[y // scale][x // scale]
        bg = 255 if ((x // 8) + (y // 8)) % 2 else 200
        return bytes(round(c * a / 255 + bg * (1 - a / 255)) for c in (r, g, b))
    side = SIZE * scale
    raw = b"".join(b"\x00" + b"".join(px(x, y) for x in range(side)) for y in range(side))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    root = pathlib.Path(__file__).resolve().parents[2]
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--cpp", default=str(root / "src/server/favicon_data.cpp"))
    ap.add_argument("--ico", help="also write the ICO file here")
    ap.add_argument("--preview", help="also write an enlarged PNG preview here")
    args = ap.parse_args()
    rows = render()
    data = ico_bytes(rows)
    pathlib.Path(args.cpp).write_text(cpp_source(data))
    if args.ico:
        pathlib.Path(args.ico).write_bytes(data)
    if args.preview:
        pathlib.Path(args.preview).write_bytes(png_bytes(rows, 12))


if __name__ == "__main__":
    main()
