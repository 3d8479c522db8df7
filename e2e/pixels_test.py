#!/usr/bin/python3
"""pixels.py against small drawn pictures: each question answered yes and no, through the
command line as the scripts call it."""
import os
import subprocess
import sys
import tempfile
import unittest

from PIL import Image, ImageDraw

PIXELS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "pixels.py")
BG, WARN, GOOD = (0x11, 0x12, 0x16), (0xFF, 0xAA, 0x5A), (0x5E, 0xDC, 0xBF)


def ask(*args):
    r = subprocess.run([sys.executable, PIXELS, *map(str, args)], capture_output=True, text=True)
    return r.returncode, r.stdout


class Pixels(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()

        def save(name, draw, mode="RGB"):
            im = Image.new("RGB", (60, 40), BG)
            draw(ImageDraw.Draw(im))
            path = os.path.join(cls.dir.name, name)
            if mode == "P":  # every colour kept exactly: there are only a few
                im = im.convert("P", palette=Image.Palette.ADAPTIVE, colors=16)
            im.convert(mode).save(path)
            return path

        # A status dot (a filled 7 × 7 disc) at 40,10 and text-like ink to its right.
        def header(d):
            d.ellipse([40, 10, 46, 16], fill=WARN)
            d.rectangle([50, 11, 51, 15], fill=WARN)

        cls.header = save("header.png", header)
        # The same picture stored with a palette and with an alpha channel.
        cls.header_palette = save("header-p.png", header, "P")
        cls.header_alpha = save("header-a.png", header, "RGBA")
        # Only a stray pixel of the colour, no dot: most of the dot's square is missing.
        cls.speck = save("speck.png", lambda d: d.point((40, 12), fill=WARN))
        # Two lines of ink, rows 5-7 and 12-15 (with one blank row at 10), then a far one.
        def lines(d):
            d.rectangle([2, 5, 20, 7], fill=WARN)
            d.rectangle([2, 12, 30, 13], fill=WARN)
            d.rectangle([2, 15, 25, 15], fill=WARN)
            d.rectangle([2, 30, 10, 31], fill=(0xF0, 0xA0, 0x60))  # near the colour, not it
        cls.lines = save("lines.png", lines)
        cls.other = save("other.png", lambda d: d.point((30, 30), fill=GOOD))
        cls.plain = save("plain.png", lambda d: None)

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_colour_at_a_point(self):
        for path in (self.header, self.header_palette, self.header_alpha):
            self.assertEqual(ask("colour", path, 43, 13), (0, "#FFAA5A\n"), path)
            self.assertEqual(ask("colour", path, 5, 5), (0, "#111216\n"), path)
        self.assertEqual(ask("colour", self.header, 60, 0)[0], 2)  # outside the picture

    def test_has_looks_only_inside_the_box(self):
        cases = [  # box, tolerance, answer
            ((38, 8, 10, 10), 0, 0),
            ((0, 0, 38, 40), 0, 1),
            ((47, 0, 2, 40), 0, 1),   # between the dot and the ink
            ((59, 39, 50, 50), 0, 1),  # cut to the picture: one background pixel
        ]
        for box, tol, want in cases:
            self.assertEqual(ask("has", self.header, "#FFAA5A", *box, "--tol", tol)[0], want, box)

    def test_tolerance(self):
        box = (0, 28, 40, 6)
        self.assertEqual(ask("has", self.lines, "#FFAA5A", *box)[0], 1)
        self.assertEqual(ask("has", self.lines, "#FFAA5A", *box, "--tol", 15)[0], 0)
        self.assertEqual(ask("has", self.lines, "#FFAA5A", *box, "--tol", 14)[0], 1)

    def test_mostly(self):
        self.assertEqual(ask("mostly", self.header, "#FFAA5A", 41, 11, 5, 5)[0], 0)
        self.assertEqual(ask("mostly", self.header, "#FFAA5A", 40, 10, 14, 7)[0], 1)  # half is background
        self.assertEqual(ask("mostly", self.header, "#FFAA5A", 40, 10, 14, 7, "--share", 0.3)[0], 0)

    def test_dot(self):
        area = (20, 0, 40, 30)
        cases = [  # picture, colour, dot (w y h), share, answer
            (self.header, "#FFAA5A", (7, 10, 7), 0.6, 0),
            (self.header_palette, "#FFAA5A", (7, 10, 7), 0.6, 0),
            (self.header, "#5EDCBF", (7, 10, 7), 0.6, 1),  # another colour
            (self.header, "#FFAA5A", (7, 20, 7), 0.6, 1),  # not at the dot's rows
            (self.speck, "#FFAA5A", (7, 10, 7), 0.4, 1),  # a speck is no dot
            (self.header, "#FFAA5A", (7, 10, 7), 0.95, 1),  # a disc does not fill its square
        ]
        for path, colour, (w, y, h), share, want in cases:
            got = ask("dot", path, colour, *area, w, y, h, "--share", share)[0]
            self.assertEqual(got, want, (path, colour, y, share))

    def test_dot_is_the_leftmost_ink_of_its_colour(self):
        # Left of the area the picture has nothing; the area starting inside the dot finds the
        # dot's right part, too little of a whole dot.
        self.assertEqual(ask("dot", self.header, "#FFAA5A", 44, 0, 16, 30, 7, 10, 7)[0], 1)

    def test_ink_lines(self):
        code, out = ask("ink", self.lines, "#FFAA5A", 0, 0, 60, 40)
        self.assertEqual(code, 0)
        self.assertEqual(out.split("\n"), ["5 7 20", "12 15 30", ""])
        _, out = ask("ink", self.lines, "#FFAA5A", 0, 0, 60, 40, "--tol", 20)
        self.assertEqual(out.split("\n")[-2], "30 31 10")
        _, out = ask("ink", self.lines, "#FFAA5A", 0, 8, 60, 20)  # from row 8
        self.assertEqual(out, "12 15 30\n")

    def test_differs(self):
        self.assertEqual(ask("differs", self.plain, self.other, 0, 0, 60, 40)[0], 0)
        self.assertEqual(ask("differs", self.plain, self.other, 0, 0, 30, 30)[0], 1)
        self.assertEqual(ask("differs", self.plain, self.plain, 0, 0, 60, 40)[0], 1)

    def test_bad_calls(self):
        for args in (["has", self.header, "#FFAA5A", 1, 2, 3],
                     ["has", self.header, "orange", 1, 2, 3, 4],
                     ["colour", os.path.join(self.dir.name, "missing.png"), 1, 1],
                     ["dot", self.header, "#FFAA5A", 1, 2, 3, 4, 5, 6, 7, "--share"],
                     ["spin", self.header]):
            self.assertEqual(ask(*args)[0], 2, args)


if __name__ == "__main__":
    unittest.main()
