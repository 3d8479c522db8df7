#!/usr/bin/python3
"""The few questions the end-to-end runs and the window tests ask of a screenshot.

    pixels.py colour  IMAGE X Y                      prints the colour at X,Y as #RRGGBB
    pixels.py has     IMAGE COLOUR X Y W H [--tol T] some pixel of the box has COLOUR
    pixels.py mostly  IMAGE COLOUR X Y W H [--share S] [--tol T]
                                                     at least S (0.5) of the box has COLOUR
    pixels.py dot     IMAGE COLOUR AX AY AW AH DW DY DH [--share S] [--tol T]
                                                     the status dot: the leftmost pixel of
                                                     COLOUR in the area A starts a dot DW wide
                                                     at rows DY..DY+DH, of which at least S
                                                     (of DW × DW) has COLOUR
    pixels.py ink     IMAGE COLOUR X Y W H [--tol T] prints "first-row last-row rightmost" of
                                                     each line of COLOUR ink in the box (rows
                                                     with one blank row between them are one line)
    pixels.py differs IMAGE1 IMAGE2 X Y W H          the two images differ inside the box

Boxes are in device pixels (as tavrin-layout prints them), cut to the image. A colour
matches when every channel is within T (default 0: exactly). Questions answer with the
exit status: 0 yes, 1 no; 2 for a bad call or an image that cannot be read.
"""
import sys

try:
    from PIL import Image
except ImportError:  # Debian python3-pil (scripts/setup.sh installs it)
    sys.exit("pixels.py: needs python3-pil")


def parse_colour(text):
    t = text.lstrip("#")
    if len(t) != 6:
        raise ValueError(f"not a colour: {text}")
    return tuple(int(t[i:i + 2], 16) for i in (0, 2, 4))


class Picture:
    def __init__(self, path):
        with Image.open(path) as im:
            self.image = im.convert("RGB")
        self.width, self.height = self.image.size
        self.px = self.image.load()

    def clip(self, x, y, w, h):
        """The box cut to the picture, as ranges of columns and rows."""
        x0, y0 = max(x, 0), max(y, 0)
        x1, y1 = min(x + w, self.width), min(y + h, self.height)
        return range(x0, max(x0, x1)), range(y0, max(y0, y1))

    def matches(self, x, y, colour, tol):
        p = self.px[x, y]
        return all(abs(p[i] - colour[i]) <= tol for i in range(3))

    def points(self, colour, box, tol):
        xs, ys = self.clip(*box)
        return [(x, y) for y in ys for x in xs if self.matches(x, y, colour, tol)]


def has(pic, colour, box, tol=0):
    return bool(pic.points(colour, box, tol))


def mostly(pic, colour, box, share=0.5, tol=0):
    _, _, w, h = box
    return w > 0 and h > 0 and len(pic.points(colour, box, tol)) >= share * w * h


def dot(pic, colour, area, dot_w, dot_y, dot_h, share=0.6, tol=0):
    found = pic.points(colour, area, tol)
    if not found:
        return False
    left = min(x for x, _ in found)
    # One row of slack above and below: antialiasing may spill the disc over its box.
    inside = sum(1 for x, y in found if left <= x < left + dot_w and dot_y - 1 <= y <= dot_y + dot_h + 1)
    return inside >= share * dot_w * dot_w


def ink_lines(pic, colour, box, tol=0):
    xs, ys = pic.clip(*box)
    lines, run, gap = [], None, 0
    for y in list(ys) + [None, None]:
        right = -1
        if y is not None:
            for x in xs:
                if pic.matches(x, y, colour, tol):
                    right = x
        if right >= 0:
            run = [y, y, right] if run is None else [run[0], y, max(run[2], right)]
            gap = 0
        elif run is not None:
            gap += 1
            if gap > 1:  # a single blank row is inside a line (above a descender)
                lines.append(tuple(run))
                run = None
    return lines


def differs(a, b, box):
    xs, ys = a.clip(*box)
    xs2, ys2 = b.clip(*box)
    if (xs, ys) != (xs2, ys2):
        return True
    return any(a.px[x, y] != b.px[x, y] for y in ys for x in xs)


def main(argv):
    args, opts = [], {"--tol": 0.0, "--share": None}
    it = iter(argv)
    for a in it:
        if a in opts:
            opts[a] = float(next(it))
        else:
            args.append(a)
    if len(args) < 2:
        raise ValueError("a question and an image")
    what, image, rest = args[0], args[1], args[2:]
    tol = opts["--tol"]
    share = opts["--share"]
    nums = lambda xs: [int(v) for v in xs]  # noqa: E731
    if what == "colour" and len(rest) == 2:
        x, y = nums(rest)
        pic = Picture(image)
        if not (0 <= x < pic.width and 0 <= y < pic.height):
            raise ValueError(f"{x},{y} is outside the {pic.width}x{pic.height} image")
        print("#%02X%02X%02X" % pic.px[x, y])
        return 0
    if what in ("has", "mostly", "ink") and len(rest) == 5:
        colour, box = parse_colour(rest[0]), nums(rest[1:])
        pic = Picture(image)
        if what == "has":
            return 0 if has(pic, colour, box, tol) else 1
        if what == "mostly":
            return 0 if mostly(pic, colour, box, 0.5 if share is None else share, tol) else 1
        for line in ink_lines(pic, colour, box, tol):
            print(*line)
        return 0
    if what == "dot" and len(rest) == 8:
        colour, v = parse_colour(rest[0]), nums(rest[1:])
        ok = dot(Picture(image), colour, v[0:4], v[4], v[5], v[6], 0.6 if share is None else share, tol)
        return 0 if ok else 1
    if what == "differs" and len(rest) == 5:
        return 0 if differs(Picture(image), Picture(rest[0]), nums(rest[1:])) else 1
    raise ValueError(f"cannot answer {what} with {len(rest)} arguments")


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv[1:]))
    except (ValueError, StopIteration) as e:
        print(f"pixels.py: {e or 'a value is missing'}\n{__doc__}", file=sys.stderr)
        sys.exit(2)
    except OSError as e:
        print(f"pixels.py: {e}", file=sys.stderr)
        sys.exit(2)
