#!/usr/bin/env python3
"""Draws the showcase's pictures as PNG files (standard library only).

Every picture is made at scale 2 ("name@2x.png"): a button in three states,
a resizable panel, and four frames of a blinking lamp. Run it from anywhere;
it writes into resources/ beside itself.
"""
import math, os, struct, zlib

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "resources")


def png(path, width, height, pixel):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            rows.extend(pixel(x + 0.5, y + 0.5))
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def coverage(distance):
    """Anti-aliased inside test: distance < 0 is inside."""
    return max(0.0, min(1.0, 0.5 - distance))


def rounded_rect_distance(x, y, w, h, r):
    qx = abs(x - w / 2) - (w / 2 - r)
    qy = abs(y - h / 2) - (h / 2 - r)
    return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - r


def button(name, top, bottom, border):
    w, h, r = 240, 88, 22
    def pixel(x, y):
        a = coverage(rounded_rect_distance(x, y, w, h, r))
        edge = coverage(-rounded_rect_distance(x, y, w, h, r) - 4)
        t = y / h
        c = [top[i] + (bottom[i] - top[i]) * t for i in range(3)]
        c = [c[i] * edge + border[i] * (1 - edge) for i in range(3)]
        return bytes([int(c[0]), int(c[1]), int(c[2]), int(255 * a)])
    png(os.path.join(HERE, name + "@2x.png"), w, h, pixel)


def panel():
    w, h, r = 64, 64, 24
    def pixel(x, y):
        a = coverage(rounded_rect_distance(x, y, w, h, r))
        return bytes([250, 244, 225, int(235 * a)])
    png(os.path.join(HERE, "panel@2x.png"), w, h, pixel)


def lamp(index, color):
    size = 80
    glow = [0.35, 0.65, 1.0, 0.65][index]
    def pixel(x, y):
        d = math.hypot(x - size / 2, y - size / 2)
        core = coverage(d - 26)
        halo = max(0.0, 1 - d / 40) * glow
        a = max(core, halo * 0.8)
        light = 0.35 + 0.65 * glow
        c = [min(255, int(color[i] * light + 255 * 0.25 * glow * core)) for i in range(3)]
        return bytes([c[0], c[1], c[2], int(255 * a)])
    png(os.path.join(HERE, "lamp%d@2x.png" % index), size, size, pixel)


def main():
    os.makedirs(HERE, exist_ok=True)
    button("button-normal", (92, 184, 92), (46, 125, 50), (27, 94, 32))
    button("button-down", (255, 193, 7), (230, 145, 0), (160, 100, 0))
    button("button-disabled", (189, 189, 189), (150, 150, 150), (120, 120, 120))
    button("button-selected", (66, 165, 245), (21, 101, 192), (13, 71, 161))
    panel()
    for i in range(4):
        lamp(i, (255, 120, 40))


if __name__ == "__main__":
    main()
