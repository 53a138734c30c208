#!/usr/bin/env python3
"""Writes the seed corpora of the fuzzers: small valid Radiance and BMP files of
every coding the readers take, and edits of the good frames that FuzzMerge
makes itself. Run from this folder."""
import os
import struct


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def pixel(x, y):
    return bytes([30 + (x // 4 * 50 + y * 10) % 200, 40 + (x * 7 + y) % 200, 3 + y * 13 % 250,
                  125 + y % 5])


def rle_line(line):
    out = bytearray([2, 2, len(line) >> 8, len(line) & 255])
    for c in range(4):
        x = 0
        while x < len(line):
            run = 1
            while x + run < len(line) and line[x + run][c] == line[x][c] and run < 127:
                run += 1
            if run >= 3:
                out += bytes([128 + run, line[x][c]])
                x += run
            else:
                n = min(2, len(line) - x)
                out += bytes([n]) + bytes(line[x + i][c] for i in range(n))
                x += n
    return bytes(out)


def radiance(header, resolution, w, h, coding):
    out = bytearray(b"#?RADIANCE\n" + header + b"\n" + resolution + b"\n")
    for y in range(h):
        line = [pixel(x, y) for x in range(w)]
        if coding == "flat":
            out += b"".join(line)
        elif coding == "rle":
            out += rle_line(line)
        else:
            out += line[0] + bytes([1, 1, 1, w - 1])
    return bytes(out)


def bitmap(w, h, bpp, compression, palette, data, colours=0):
    offset = 14 + 40 + 4 * len(palette)
    head = b"BM" + struct.pack("<IHHI", offset + len(data), 0, 0, offset)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, bpp, compression, len(data), 2835, 2835,
                       colours, 0)
    return head + info + b"".join(bytes([b, g, r, 0]) for r, g, b in palette) + data


def rows24(w, h):
    out = bytearray()
    for y in range(h):
        for x in range(w):
            out += bytes([x * 30 % 256, y * 40 % 256, (x + y) * 9 % 256])
        while len(out) % 4:
            out.append(0)
    return bytes(out)


R = "corpus/Radiance"
write(R, "flat.hdr", radiance(b"FORMAT=32-bit_rle_rgbe\n", b"-Y 3 +X 10", 10, 3, "flat"))
write(R, "rle.hdr", radiance(b"FORMAT=32-bit_rle_rgbe\nEXPOSURE=0.5\n", b"-Y 4 +X 40", 40, 4, "rle"))
write(R, "old.hdr", radiance(b"", b"+Y 2 -X 5", 5, 2, "old"))
write(R, "xyze.hdr", radiance(
    b"CAMERA= NIKON D800 version 1.0\nFORMAT=32-bit_rle_xyze\nVIEW= -vtv -vh 50 -vv 30\n"
    b"OWNER= someone\nCAPDATE= 2024:05:01 12:00:00\nPRIMARIES= 0.64 0.33 0.3 0.6 0.15 0.06 0.3127 0.329\n"
    b"GAMMA=2.2\ncreated by hand\n", b"-Y 2 +X 9", 9, 2, "rle"))

B = "corpus/Bmp"
palette = [(10, 20, 30), (200, 100, 50), (0, 255, 7)]
write(B, "rgb24.bmp", bitmap(5, 3, 24, 0, [], rows24(5, 3)))
write(B, "topdown24.bmp", bitmap(3, -2, 24, 0, [], rows24(3, 2)))
write(B, "palette8.bmp", bitmap(3, 2, 8, 0, palette, bytes([2, 1, 0, 0, 0, 9, 2, 0]), 3))
write(B, "rle8.bmp", bitmap(6, 3, 8, 1, palette, bytes(
    [4, 1, 2, 2, 0, 0, 0, 3, 1, 2, 0, 0, 0, 2, 2, 1, 1, 2, 0, 1]), 3))
write(B, "core24.bmp", b"BM" + struct.pack("<IHHI", 0, 0, 0, 26) + struct.pack("<IHHHH", 12, 2, 2, 1, 24)
      + rows24(2, 2))

# FuzzMerge: byte 0 picks the frame and format, then 3-byte edits (offset, XOR
# value; 0 cuts the file there). See FuzzMerge.cpp.
M = "corpus/Merge"
write(M, "jpeg-unchanged", bytes([1]))
write(M, "tiff-unchanged", bytes([4 | 2]))
write(M, "jpeg-scan-bits", bytes([2]) + bytes([0x00, 0x10, 0x08, 0x40, 0x11, 0x80]))
write(M, "jpeg-header-byte", bytes([0, 0xA0, 0x00, 0x33]))
write(M, "jpeg-cut", bytes([1, 0x00, 0x0C, 0x00]))
write(M, "tiff-tag-byte", bytes([4, 0x10, 0x00, 0x07]))
write(M, "tiff-cut", bytes([5, 0x00, 0x40, 0x00]))
