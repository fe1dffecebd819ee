"""Pictures of the intro screen, the cross-promotion corner and the parents page.

pictures() returns (name, width, height, draw) rows for make-pictures.py's
save(). A name may start with a language folder ("fr.lproj/holdR"): the
hint picture asking for a longer hold carries words, so the languages whose
letters the drawing font has get their own copy; the others use the main
bundle's wordless one.
"""
import math

import cairo

from drawing import INK, WHITE, rounded, filled_circle

SKY_TOP = (0.36, 0.27, 0.72)
SKY_BOTTOM = (0.20, 0.55, 0.86)
GREEN = (0.36, 0.78, 0.27)
GREEN_DARK = (0.18, 0.52, 0.14)
ORANGE = (0.98, 0.55, 0.12)
ORANGE_DARK = (0.78, 0.36, 0.05)
YELLOW = (1.0, 0.84, 0.16)
BLUE = (0.22, 0.62, 0.98)
PINK = (0.96, 0.42, 0.62)
STEEL = (0.62, 0.70, 0.78)
STEEL_DARK = (0.36, 0.42, 0.50)

HOLD_TEXTS = {
    "en": "Hold 3 seconds",
    "fr": "Tiens 3 secondes",
    "de": "3 Sekunden halten",
    "pt": "Segura 3 segundos",
    "es": "Mantén 3 segundos",
}


def face(context, cx, cy, size):
    """Two eyes and a smile, centred on (cx, cy)."""
    for side in (-1, 1):
        filled_circle(context, cx + side * size * 0.32, cy - size * 0.1, size * 0.16, WHITE)
        filled_circle(context, cx + side * size * 0.28, cy - size * 0.08, size * 0.08, INK)
    context.set_source_rgb(*INK)
    context.set_line_width(max(2, size * 0.07))
    context.set_line_cap(cairo.LINE_CAP_ROUND)
    context.arc(cx, cy + size * 0.12, size * 0.28, math.pi * 0.15, math.pi * 0.85)
    context.stroke()


def centred_text(context, text, cx, cy, size, colour, bold=True):
    context.select_font_face("DejaVu Sans", cairo.FONT_SLANT_NORMAL,
                             cairo.FONT_WEIGHT_BOLD if bold else cairo.FONT_WEIGHT_NORMAL)
    context.set_font_size(size)
    extents = context.text_extents(text)
    context.move_to(cx - extents.width / 2 - extents.x_bearing, cy - extents.height / 2 - extents.y_bearing)
    context.set_source_rgb(*colour)
    context.show_text(text)


# The title.

def intro_background(context, w, h):
    sky = cairo.LinearGradient(0, 0, 0, h)
    sky.add_color_stop_rgb(0, *SKY_TOP)
    sky.add_color_stop_rgb(1, *SKY_BOTTOM)
    context.rectangle(0, 0, w, h)
    context.set_source(sky)
    context.fill()
    # bubbles of every size drifting up
    for k in range(18):
        x = (k * 71) % w
        y = (k * 137) % (h - 120) + 20
        r = 4 + (k * 7) % 14
        context.arc(x, y, r, 0, 2 * math.pi)
        context.set_source_rgba(1, 1, 1, 0.18)
        context.fill()
    # a grassy hill
    context.move_to(0, h - 110)
    context.curve_to(w * 0.3, h - 160, w * 0.7, h - 80, w, h - 130)
    context.line_to(w, h)
    context.line_to(0, h)
    context.close_path()
    context.set_source_rgb(*GREEN)
    context.fill()


def lab_banner(context, w, h):
    # a ribbon with folded ends and the title
    for side in (0, 1):
        x = 0 if side == 0 else w - 34
        context.move_to(x, 16)
        context.line_to(x + 34, 16)
        context.line_to(x + 34, h - 4)
        context.line_to(x, h - 4)
        context.line_to(x + (12 if side == 0 else 22), (h + 12) / 2)
        context.close_path()
        context.set_source_rgb(*ORANGE_DARK)
        context.fill()
    rounded(context, 20, 4, w - 40, h - 20, 10)
    context.set_source_rgb(*ORANGE)
    context.fill_preserve()
    context.set_source_rgb(*WHITE)
    context.set_line_width(3)
    context.stroke()
    centred_text(context, "WALKIE TALKIE", w / 2, (h - 16) / 2 + 2, 24, WHITE)


def green_thingy(context, w, h):
    # a round green friend with two antennae
    cx, cy, r = w / 2, h / 2 + 10, w / 2 - 12
    context.set_source_rgb(*GREEN_DARK)
    context.set_line_width(4)
    for side in (-1, 1):
        context.move_to(cx + side * r * 0.3, cy - r * 0.8)
        context.line_to(cx + side * r * 0.6, 10)
        context.stroke()
        filled_circle(context, cx + side * r * 0.6, 10, 7, YELLOW)
    filled_circle(context, cx, cy, r, GREEN_DARK)
    filled_circle(context, cx, cy, r - 4, GREEN)
    face(context, cx, cy, r)


def maker_mascot(context, w, h):
    # the maker's mascot: an orange round face with a speech bubble
    cx, cy, r = w / 2 - 6, h / 2 + 6, w / 2 - 14
    filled_circle(context, cx, cy, r, ORANGE_DARK)
    filled_circle(context, cx, cy, r - 4, ORANGE)
    face(context, cx, cy, r)
    context.arc(w - 16, 16, 12, 0, 2 * math.pi)
    context.set_source_rgb(*WHITE)
    context.fill()
    for dot in range(3):
        filled_circle(context, w - 23 + dot * 7, 16, 2, INK)


def play_button(context, w, h):
    cx, cy, r = w / 2, h / 2, w / 2 - 6
    filled_circle(context, cx, cy + 4, r, GREEN_DARK)
    filled_circle(context, cx, cy, r, GREEN)
    context.arc(cx, cy, r - 8, 0, 2 * math.pi)
    context.set_source_rgb(*WHITE)
    context.set_line_width(5)
    context.stroke()
    context.move_to(cx - r * 0.3, cy - r * 0.42)
    context.line_to(cx + r * 0.45, cy)
    context.line_to(cx - r * 0.3, cy + r * 0.42)
    context.close_path()
    context.set_source_rgb(*WHITE)
    context.fill()


# The sliding doors and their frame.

def door_leaf(side):
    def draw(context, w, h):
        context.rectangle(0, 0, w, h)
        context.set_source_rgb(*STEEL)
        context.fill()
        # stripes of warning colour along the meeting edge
        edge = w - 18 if side == "left" else 0
        context.save()
        context.rectangle(edge, 0, 18, h)
        context.clip()
        context.set_source_rgb(*YELLOW)
        context.paint()
        context.set_source_rgb(*INK)
        for k in range(-2, int(h / 24) + 2):
            context.move_to(edge, k * 24)
            context.line_to(edge + 18, k * 24 + 12)
            context.line_to(edge + 18, k * 24 + 24)
            context.line_to(edge, k * 24 + 12)
            context.close_path()
            context.fill()
        context.restore()
        # rivets and a round window
        for k in range(6):
            filled_circle(context, w / 2, 30 + k * (h - 60) / 5, 3, STEEL_DARK)
        filled_circle(context, w / 2, h * 0.38, 34, STEEL_DARK)
        filled_circle(context, w / 2, h * 0.38, 28, (0.70, 0.88, 1.0))
        context.set_source_rgba(1, 1, 1, 0.7)
        context.set_line_width(4)
        context.arc(w / 2, h * 0.38, 18, math.pi * 1.1, math.pi * 1.4)
        context.stroke()
        # handle
        handle_x = w - 40 if side == "left" else 22
        rounded(context, handle_x, h * 0.55, 18, 60, 8)
        context.set_source_rgb(*STEEL_DARK)
        context.fill()
    return draw


def door_frame(context, w, h):
    # a thick frame around the doors; the middle stays clear
    context.rectangle(0, 0, w, h)
    rounded(context, 14, 56, w - 28, h - 70, 12)
    context.set_fill_rule(cairo.FILL_RULE_EVEN_ODD)
    context.set_source_rgb(*PINK)
    context.fill()
    rounded(context, 14, 56, w - 28, h - 70, 12)
    context.set_source_rgb(*INK)
    context.set_line_width(3)
    context.stroke()
    # the lamp board on top
    rounded(context, w / 2 - 70, 8, 140, 40, 12)
    context.set_source_rgb(*INK)
    context.fill()


def lamp(colour, level):
    """A lamp of the door's board: level 0 is off, 1 and 2 glow brighter."""
    def draw(context, w, h):
        cx, cy, r = w / 2, h / 2, w / 2 - 2
        if level > 0:
            glow = cairo.RadialGradient(cx, cy, r * 0.3, cx, cy, r)
            glow.add_color_stop_rgba(0, *colour, 0.9)
            glow.add_color_stop_rgba(1, *colour, 0.0)
            context.arc(cx, cy, r, 0, 2 * math.pi)
            context.set_source(glow)
            context.fill()
        shade = 0.35 + 0.325 * level
        filled_circle(context, cx, cy, r * 0.55, tuple(c * shade for c in colour))
        filled_circle(context, cx - r * 0.18, cy - r * 0.18, r * 0.14, (1, 1, 1))
    return draw


# The intro's buttons.

def more_apps(pressed):
    def draw(context, w, h):
        top = 4 if pressed else 0
        rounded(context, 2, 4, w - 4, h - 6, 14)
        context.set_source_rgb(*ORANGE_DARK)
        context.fill()
        rounded(context, 2, top, w - 4, h - 6, 14)
        context.set_source_rgb(*(YELLOW if pressed else ORANGE))
        context.fill()
        # four small app tiles
        colours = (BLUE, GREEN, PINK, SKY_TOP)
        for k in range(4):
            x = w / 2 - 22 + (k % 2) * 24
            y = top + (h - 6) / 2 - 22 + (k // 2) * 24
            rounded(context, x, y, 20, 20, 5)
            context.set_source_rgb(*colours[k])
            context.fill()
    return draw


def hold_hint(text):
    """A bubble pointing right at the button it explains: a finger, a clock of three
    seconds, and the words when the language has some."""
    def draw(context, w, h):
        rounded(context, 2, 2, w - 16, h - 4, 12)
        context.move_to(w - 15, h / 2 - 8)
        context.line_to(w - 2, h / 2)
        context.line_to(w - 15, h / 2 + 8)
        context.close_path()
        context.set_source_rgb(*WHITE)
        context.fill()
        # the clock: three of its twelve parts filled
        cx, cy, r = 24, h / 2, 14
        filled_circle(context, cx, cy, r, INK)
        filled_circle(context, cx, cy, r - 2, WHITE)
        context.move_to(cx, cy)
        context.arc(cx, cy, r - 3, -math.pi / 2, -math.pi / 2 + math.pi * 2 * 3 / 12)
        context.close_path()
        context.set_source_rgb(*ORANGE)
        context.fill()
        centred_text(context, "3", cx, cy, 13, INK)
        if text:
            centred_text(context, text, (44 + w - 16) / 2, h / 2, 12, INK)
        else:
            # a finger pressing down
            context.set_source_rgb(*PINK)
            rounded(context, 56, 8, 16, h - 18, 8)
            context.fill()
            context.set_source_rgb(*INK)
            context.set_line_width(3)
            context.move_to(48, h - 8)
            context.line_to(80, h - 8)
            context.stroke()
    return draw


# The cross-promotion corner.

def panel(fill, rim):
    def draw(context, w, h):
        rounded(context, 1, 1, w - 2, h - 2, 14)
        context.set_source_rgb(*fill)
        context.fill_preserve()
        context.set_source_rgb(*rim)
        context.set_line_width(2)
        context.stroke()
    return draw


def big_browser_frame(context, w, h):
    rounded(context, 1, 1, w - 2, h - 2, 14)
    context.set_source_rgb(*WHITE)
    context.fill_preserve()
    context.set_source_rgb(*ORANGE)
    context.set_line_width(4)
    context.stroke()


def close_button(context, w, h):
    # A wide touch area around a smaller circle: the circle sits well inside
    # the large page's corner instead of on its edge.
    cx, cy, r = w / 2, h / 2, w / 2 - 9
    filled_circle(context, cx, cy, r, INK)
    filled_circle(context, cx, cy, r - 3, ORANGE)
    context.set_source_rgb(*WHITE)
    context.set_line_width(4)
    context.set_line_cap(cairo.LINE_CAP_ROUND)
    d = r * 0.38
    context.move_to(cx - d, cy - d)
    context.line_to(cx + d, cy + d)
    context.move_to(cx + d, cy - d)
    context.line_to(cx - d, cy + d)
    context.stroke()


def ribbon(context, w, h):
    # a corner sash with a star
    context.move_to(w * 0.4, 0)
    context.line_to(w, 0)
    context.line_to(w, h * 0.6)
    context.line_to(w * 0.4, 0)
    context.close_path()
    context.move_to(0, 0)
    context.line_to(w * 0.4, 0)
    context.line_to(w, h * 0.6)
    context.line_to(w, h)
    context.close_path()
    context.set_source_rgb(*PINK)
    context.fill()
    cx, cy = w * 0.68, h * 0.32
    context.move_to(cx, cy - 9)
    for k in range(1, 10):
        radius = 9 if k % 2 == 0 else 4
        angle = -math.pi / 2 + k * math.pi / 5
        context.line_to(cx + radius * math.cos(angle), cy + radius * math.sin(angle))
    context.close_path()
    context.set_source_rgb(*YELLOW)
    context.fill()


def pictures():
    rows = [
        ("intro-background", 320, 568, intro_background),
        ("intro-lab-banner", 280, 76, lab_banner),
        ("intro-green-thingy", 120, 120, green_thingy),
        ("intro-zeblo", 110, 110, maker_mascot),
        ("intro-play", 120, 120, play_button),
        ("door-left", 160, 568, door_leaf("left")),
        ("door-right", 160, 568, door_leaf("right")),
        ("door-frame", 320, 568, door_frame),
        ("door-light_off", 28, 28, lamp((0.6, 0.6, 0.6), 0)),
        ("more_apps", 76, 56, more_apps(False)),
        ("more_apps_down", 76, 56, more_apps(True)),
        ("holdR", 110, 44, hold_hint("")),
        ("XPromoBG", 102, 131, panel(WHITE, ORANGE)),
        ("XPromoBGDark", 102, 131, panel((0.80, 0.80, 0.84), ORANGE_DARK)),
        ("XPromoBG9Patch", 40, 40, panel(WHITE, ORANGE)),
        ("XPromoBGDark9Patch", 40, 40, panel((0.80, 0.80, 0.84), ORANGE_DARK)),
        ("XPromoBigBrowserBG9Patch", 40, 40, big_browser_frame),
        ("XPromoCloseButton", 48, 48, close_button),
        ("XPromoRibbon", 44, 44, ribbon),
    ]
    for name, colour in (("blue", BLUE), ("yellow", YELLOW), ("orange", ORANGE)):
        for frame, level in enumerate((1, 2, 1, 0)):
            rows.append(("door-light_%s%d" % (name, frame), 28, 28, lamp(colour, level)))
    for language, text in HOLD_TEXTS.items():
        rows.append(("%s.lproj/holdR" % language, 180, 44, hold_hint(text)))
    return rows
