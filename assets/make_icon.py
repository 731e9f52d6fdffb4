#!/usr/bin/env python3
"""Draws the programs' icon, assets/quillane.ico: a rental PC's screen with a coin beside it, on a teal tile.

Each size (16, 32, 48, 256 px) is drawn on its own grid rather than scaled down, so the small ones stay sharp.
Run it again after changing the drawing and commit the .ico: the build only reads the file.
"""

from pathlib import Path

from PIL import Image, ImageDraw

TEAL = (15, 92, 110, 255)
SCREEN = (214, 240, 245, 255)
WHITE = (255, 255, 255, 255)
GOLD = (242, 182, 50, 255)
GOLD_EDGE = (176, 122, 20, 255)
SIZES = (16, 32, 48, 256)


def draw(size):
    # Drawn four times larger and reduced once, for smooth edges at every size.
    big = size * 4
    u = big / 16.0  # one unit of a 16-unit grid
    image = Image.new("RGBA", (big, big), (0, 0, 0, 0))
    d = ImageDraw.Draw(image)
    d.rounded_rectangle((0, 0, big - 1, big - 1), radius=round(3 * u), fill=TEAL)
    # The monitor: a white frame with a light screen, on a short stand.
    d.rounded_rectangle((2 * u, 2.5 * u, 12.5 * u, 10 * u), radius=round(0.8 * u), fill=WHITE)
    d.rectangle((3.2 * u, 3.7 * u, 11.3 * u, 8.8 * u), fill=SCREEN)
    d.rectangle((6.3 * u, 10 * u, 8.2 * u, 11.6 * u), fill=WHITE)
    d.rounded_rectangle((4.2 * u, 11.6 * u, 10.3 * u, 12.8 * u), radius=round(0.5 * u), fill=WHITE)
    # The coin, overlapping the monitor's lower right corner, with a slot line.
    d.ellipse((9.2 * u, 8.6 * u, 15 * u, 14.4 * u), fill=GOLD, outline=GOLD_EDGE, width=max(1, round(0.5 * u)))
    d.rectangle((11.7 * u, 10.2 * u, 12.5 * u, 12.8 * u), fill=GOLD_EDGE)
    return image.resize((size, size), Image.LANCZOS)


def main():
    out = Path(__file__).resolve().parent / "quillane.ico"
    images = [draw(size) for size in SIZES]
    images[-1].save(out, format="ICO", sizes=[(s, s) for s in SIZES], append_images=images[:-1])
    print(out)


if __name__ == "__main__":
    main()
