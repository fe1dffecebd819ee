"""The root screen's pictures: the hint finger ("finger-press"), the animated
background behind the walkie-talkie ("bolt0".."bolt3", "bolt1" doubling as
its still picture) and the screen's backdrop ("home-background"), each sky
also at the pad's size ("bolt-pad0".., "home-background-pad"), where the
wider screen leaves its sides to the sparks and its top corners to clouds."""
import importlib.util
import math
import os

_spec = importlib.util.spec_from_file_location(
    "make_pictures", os.path.join(os.path.dirname(os.path.abspath(__file__)), "make-pictures.py"))
_base = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_base)
rounded = _base.rounded

SKIN = (1.0, 0.80, 0.62)
SKIN_DARK = (0.80, 0.52, 0.36)
NAIL = (1.0, 0.90, 0.86)
SLEEVE = (0.22, 0.50, 0.90)
SLEEVE_DARK = (0.12, 0.32, 0.66)
SKY_TOP = (0.55, 0.82, 0.98)
SKY_BOTTOM = (0.86, 0.95, 1.0)
SPARK_COLOURS = [(1.0, 0.86, 0.18), (1.0, 0.55, 0.75), (0.45, 0.85, 0.55), (0.60, 0.65, 1.0)]
SCREEN_W, SCREEN_H = 320, 568


def finger(context, w, h):
    """A child's hand pointing up and to the left with its index finger; the
    finger's tip sits at the top-left corner, where the hint points."""
    context.save()
    context.translate(w * 0.5, h * 0.55)
    context.rotate(-math.pi / 7)
    context.translate(-w * 0.5, -h * 0.55)
    # sleeve
    rounded(context, w * 0.30, h * 0.78, w * 0.56, h * 0.26, 18)
    context.set_source_rgb(*SLEEVE)
    context.fill_preserve()
    context.set_line_width(5)
    context.set_source_rgb(*SLEEVE_DARK)
    context.stroke()
    # fist
    rounded(context, w * 0.26, h * 0.42, w * 0.62, h * 0.40, 34)
    context.set_source_rgb(*SKIN)
    context.fill_preserve()
    context.set_source_rgb(*SKIN_DARK)
    context.stroke()
    # folded fingers
    for row in range(3):
        rounded(context, w * 0.52, h * (0.47 + row * 0.1), w * 0.32, h * 0.09, 10)
        context.set_source_rgb(*SKIN)
        context.fill_preserve()
        context.set_line_width(3)
        context.set_source_rgb(*SKIN_DARK)
        context.stroke()
    # the pointing finger
    rounded(context, w * 0.22, h * 0.06, w * 0.20, h * 0.46, 18)
    context.set_source_rgb(*SKIN)
    context.fill_preserve()
    context.set_line_width(5)
    context.set_source_rgb(*SKIN_DARK)
    context.stroke()
    rounded(context, w * 0.26, h * 0.09, w * 0.12, h * 0.09, 8)
    context.set_source_rgb(*NAIL)
    context.fill()
    context.restore()
    # press marks around the tip
    context.set_source_rgba(1, 1, 1, 0.9)
    context.set_line_width(4)
    for angle in (-2.6, -2.1, -1.6):
        x, y = w * 0.16, h * 0.10
        context.move_to(x + 14 * math.cos(angle), y + 14 * math.sin(angle))
        context.line_to(x + 26 * math.cos(angle), y + 26 * math.sin(angle))
        context.stroke()


def spark_shape(context, x, y, size):
    context.move_to(x + size * 0.55, y)
    context.line_to(x + size * 0.15, y + size * 0.55)
    context.line_to(x + size * 0.45, y + size * 0.55)
    context.line_to(x + size * 0.30, y + size)
    context.line_to(x + size * 0.85, y + size * 0.38)
    context.line_to(x + size * 0.55, y + size * 0.38)
    context.line_to(x + size * 0.75, y)
    context.close_path()


# Where the zigzag sparks and their glints sit around the walkie-talkie (x, y, size).
# A spark's glints circle it at three quarters of its size, so a spark and its
# glints keep that much and a few points more from every edge of the screen,
# the short phone's too (its screen shows y from 44 to 524 of the picture).
# On the phone none lies under the friends' panel in the top left corner.
SPARKS = [(268, 60, 30), (262, 150, 40), (18, 300, 36), (254, 360, 46), (40, 440, 30), (250, 470, 34)]
# The pad's screen (768 by 1024) shows the walkie-talkie about 550 points wide
# in its middle: the sparks take the side margins, between the corner clouds
# and the bottom.
PAD_W, PAD_H = 768, 1024
PAD_SPARKS = [(28, 300, 52), (687, 330, 52), (28, 560, 52), (687, 600, 52), (28, 830, 52), (687, 880, 52)]
# Soft clouds as circles (x, y, radius): on the phone above the walkie-talkie,
# inside the short phone's screen too; on the pad one in each top corner.
CLOUDS = ((60, 104, 20), (84, 100, 26), (110, 106, 18), (230, 110, 18), (252, 100, 24), (276, 112, 18))
PAD_CLOUDS = ((30, 96, 16), (52, 86, 22), (76, 98, 16),
              (672, 92, 24), (706, 80, 32), (740, 96, 20))


def spark_frame(frame, sparks):
    """One frame of the crackling background: the sparks take turns to light
    up and their glints pulse, so the four frames loop smoothly."""
    def draw(context, w, h):
        for index, (x, y, size) in enumerate(sparks):
            lit = (index + frame) % 4
            grow = 1.0 + 0.12 * (lit == 0)
            colour = SPARK_COLOURS[(index + frame) % len(SPARK_COLOURS)]
            s = size * grow
            spark_shape(context, x - (s - size) / 2, y - (s - size) / 2, s)
            context.set_source_rgba(*colour, 0.95 if lit == 0 else 0.55)
            context.fill_preserve()
            context.set_line_width(2.5)
            context.set_source_rgba(1, 1, 1, 0.8)
            context.stroke()
            for spark in range(3):
                angle = frame * 0.8 + spark * 2.1 + index
                r = size * 0.75
                context.arc(x + size / 2 + r * math.cos(angle), y + size / 2 + r * math.sin(angle),
                            2.5 + 1.5 * ((spark + frame) % 2), 0, 2 * math.pi)
                context.set_source_rgba(1, 1, 1, 0.85)
                context.fill()
    return draw


def background(clouds):
    """The sky with its soft clouds and the grass along the bottom."""
    def draw(context, w, h):
        gradient = _cairo().LinearGradient(0, 0, 0, h)
        gradient.add_color_stop_rgb(0, *SKY_TOP)
        gradient.add_color_stop_rgb(1, *SKY_BOTTOM)
        context.set_source(gradient)
        context.rectangle(0, 0, w, h)
        context.fill()
        context.set_source_rgba(1, 1, 1, 0.8)
        for cx, cy, r in clouds:
            context.arc(cx, cy, r, 0, 2 * math.pi)
            context.fill()
        context.set_source_rgb(0.45, 0.78, 0.38)
        context.move_to(0, h)
        for x in range(0, w + 20, 20):
            context.line_to(x, h - 36 - 8 * math.sin(x / 23.0))
        context.line_to(w, h)
        context.close_path()
        context.fill()
    return draw


def _cairo():
    import cairo
    return cairo


def pictures():
    return ([("finger-press", 180, 220, finger)] +
            [("bolt%d" % frame, SCREEN_W, SCREEN_H, spark_frame(frame, SPARKS)) for frame in range(4)] +
            [("bolt-pad%d" % frame, PAD_W, PAD_H, spark_frame(frame, PAD_SPARKS)) for frame in range(4)] +
            [("home-background", SCREEN_W, SCREEN_H, background(CLOUDS)),
             ("home-background-pad", PAD_W, PAD_H, background(PAD_CLOUDS))])
