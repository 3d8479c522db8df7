#!/usr/bin/env python3
"""Writes every image of an ICO file as a PNG in the freedesktop icon theme
layout, OUTDIR/<n>x<n>/apps/NAME.png, so the installed program shows the same
art as the Windows program. Images stored as PNG (the 256-pixel one) are
copied as they are; 32-bit BMP images are encoded here, with the standard
library only.

usage: ico_to_png.py IN.ico OUTDIR NAME
"""
import os
import struct
import sys
import zlib


def png(width: int, height: int, rgba_rows: list) -> bytes:
    def chunk(kind: bytes, body: bytes) -> bytes:
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    raw = b"".join(b"\x00" + row for row in rgba_rows)  # filter "none" on every row
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main() -> None:
    src, outdir, name = sys.argv[1], sys.argv[2], sys.argv[3]
    data = open(src, "rb").read()
    _, kind, count = struct.unpack_from("<HHH", data, 0)
    if kind != 1:
        sys.exit(f"{src}: not an icon")
    for i in range(count):
        w, _, _, _, _, bpp, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        blob = data[offset:offset + size]
        n = w or 256
        if blob[:8] == b"\x89PNG\r\n\x1a\n":
            image = blob
        elif bpp == 32:
            header_size = struct.unpack_from("<I", blob, 0)[0]
            pixels = blob[header_size:header_size + n * n * 4]
            rows = []
            for y in reversed(range(n)):  # stored bottom-up, as BGRA
                bgra = pixels[y * n * 4:(y + 1) * n * 4]
                row = bytearray(len(bgra))
                row[0::4], row[1::4], row[2::4], row[3::4] = bgra[2::4], bgra[1::4], bgra[0::4], bgra[3::4]
                rows.append(bytes(row))
            image = png(n, n, rows)
        else:
            sys.exit(f"{src}: image {i} is {bpp}-bit; only 32-bit images are expected")
        folder = os.path.join(outdir, f"{n}x{n}", "apps")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, name + ".png"), "wb") as f:
            f.write(image)


if __name__ == "__main__":
    main()
