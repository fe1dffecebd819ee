"""Drawing helpers and colours shared by the picture scripts."""
import math

INK = (0.16, 0.16, 0.20)
WHITE = (1, 1, 1)


def rounded(context, x, y, w, h, r):
    context.new_sub_path()
    context.arc(x + w - r, y + r, r, -math.pi / 2, 0)
    context.arc(x + w - r, y + h - r, r, 0, math.pi / 2)
    context.arc(x + r, y + h - r, r, math.pi / 2, math.pi)
    context.arc(x + r, y + r, r, math.pi, 3 * math.pi / 2)
    context.close_path()


def filled_circle(context, cx, cy, r, colour):
    context.arc(cx, cy, r, 0, 2 * math.pi)
    context.set_source_rgb(*colour)
    context.fill()
