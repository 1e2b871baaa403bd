#!/usr/bin/env python3
"""Two screenshots of the whole window, pixel by pixel: the largest channel difference (RGB,
0-255), the mean absolute difference over all channels and how many pixels differ by more than
the tolerance; writes a picture of where they differ (white = more than the tolerance).

    /usr/bin/python3 compare.py <before.png> <after.png> [--tolerance 16] [--diff diff.png]
Exit status 1 when any pixel is further off than the tolerance.
"""
import argparse
import sys

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402


def pixels(path):
    image = GdkPixbuf.Pixbuf.new_from_file(path)
    return image, image.get_width(), image.get_height(), image.get_rowstride(), image.get_n_channels(), image.get_pixels()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--tolerance", type=int, default=16)
    parser.add_argument("--diff")
    args = parser.parse_args()
    a, w, h, sa, na, pa = pixels(args.before)
    b, w2, h2, sb, nb, pb = pixels(args.after)
    if (w, h) != (w2, h2):
        print(f"sizes differ: {w}x{h} and {w2}x{h2}")
        return 1
    worst, total, over = 0, 0, 0
    mask = bytearray(w * h * 3)
    for y in range(h):
        for x in range(w):
            d = max(abs(pa[y * sa + x * na + c] - pb[y * sb + x * nb + c]) for c in range(3))
            total += sum(abs(pa[y * sa + x * na + c] - pb[y * sb + x * nb + c]) for c in range(3))
            worst = max(worst, d)
            if d > args.tolerance:
                over += 1
                mask[(y * w + x) * 3:(y * w + x) * 3 + 3] = b"\xff\xff\xff"
            elif d:
                mask[(y * w + x) * 3:(y * w + x) * 3 + 3] = b"\x60\x30\x30"
    if args.diff:
        GdkPixbuf.Pixbuf.new_from_data(bytes(mask), GdkPixbuf.Colorspace.RGB, False, 8, w, h, w * 3).savev(args.diff, "png", [], [])
    print(f"largest channel difference {worst}, mean {total / (w * h * 3):.3f}, pixels over {args.tolerance}: {over}")
    return 1 if over else 0


if __name__ == "__main__":
    sys.exit(main())
