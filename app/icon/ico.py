#!/usr/bin/env python3
"""Packs square RGBA images into one ICO file: 32-bit BMP entries (with an empty
AND mask: the alpha channel carries the shape), and the 256-pixel entry as the
PNG itself, as Windows expects for the largest size.

usage: ico.py OUT.ico DIR SIZE...   (DIR holds SIZE.png and SIZE.rgba for each)
"""
import struct
import sys


def bmp_entry(rgba: bytes, n: int) -> bytes:
    # BITMAPINFOHEADER: the height counts the colour rows and the mask rows.
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, 0, 0, 0, 0, 0)
    rows = []
    for y in reversed(range(n)):  # bottom-up
        row = rgba[y * n * 4:(y + 1) * n * 4]
        bgra = bytearray(len(row))
        bgra[0::4], bgra[1::4], bgra[2::4], bgra[3::4] = row[2::4], row[1::4], row[0::4], row[3::4]
        rows.append(bytes(bgra))
    mask_row = ((n + 31) // 32) * 4
    return header + b"".join(rows) + bytes(mask_row * n)


def main() -> None:
    out, folder, sizes = sys.argv[1], sys.argv[2], [int(s) for s in sys.argv[3:]]
    images = []
    for n in sizes:
        if n >= 256:
            with open(f"{folder}/{n}.png", "rb") as f:
                images.append((n, f.read()))
        else:
            with open(f"{folder}/{n}.rgba", "rb") as f:
                data = f.read()
            if len(data) != n * n * 4:
                sys.exit(f"{n}.rgba: expected {n * n * 4} bytes, got {len(data)}")
            images.append((n, bmp_entry(data, n)))
    offset = 6 + 16 * len(images)
    directory, blobs = [], []
    for n, blob in images:
        side = 0 if n >= 256 else n  # 0 means 256
        directory.append(struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(blob), offset))
        blobs.append(blob)
        offset += len(blob)
    with open(out, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, len(images)))
        f.write(b"".join(directory))
        f.write(b"".join(blobs))


if __name__ == "__main__":
    main()
