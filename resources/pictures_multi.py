"""Pictures of the multi-player screen: the avatars (the child, a friend, a
group of friends) with their idle blink, talk and listen frames, the sound
wave between them, the glow behind an avatar, the searching sign, the two
warning banners, the invite screen's button, tip, panels' pictures and its
back and close buttons. make-pictures.py draws them at scale 1 and 2.
"""
import math

import cairo

from drawing import INK, WHITE, rounded, filled_circle

ME_SKIN, ME_HAIR, ME_SHIRT = (1.0, 0.80, 0.60), (0.45, 0.26, 0.12), (0.97, 0.55, 0.13)
FRIEND_SKIN, FRIEND_HAIR, FRIEND_SHIRT = (0.93, 0.72, 0.52), (0.98, 0.80, 0.20), (0.22, 0.55, 0.90)
GROUP = (((0.99, 0.82, 0.68), (0.85, 0.25, 0.45), (0.90, 0.35, 0.60)),
         ((0.80, 0.60, 0.42), (0.15, 0.15, 0.15), (0.30, 0.70, 0.35)),
         ((1.0, 0.86, 0.72), (0.85, 0.45, 0.10), (0.55, 0.35, 0.80)))
GREEN, GREEN_LIGHT, GREEN_DARK = (0.20, 0.66, 0.32), (0.34, 0.80, 0.44), (0.10, 0.42, 0.18)
ORANGE, YELLOW = (0.96, 0.56, 0.12), (1.0, 0.85, 0.25)


def kid(c, cx, cy, r, skin, hair, shirt, eyes="open", mouth="smile", look=0.0):
    """A child's head and shoulders centred at (cx, cy) with head radius r."""
    # shoulders
    c.save()
    c.arc(cx, cy + r * 1.9, r * 1.05, math.pi, 2 * math.pi)
    c.set_source_rgb(*shirt)
    c.fill()
    c.restore()
    filled_circle(c, cx, cy, r, skin)
    # hair: a cap over the top of the head with a fringe
    c.arc(cx, cy, r * 1.02, math.pi * 1.05, math.pi * 1.95)
    c.curve_to(cx + r * 0.5, cy - r * 0.45, cx - r * 0.2, cy - r * 0.7, cx - r * 0.95, cy - r * 0.2)
    c.close_path()
    c.set_source_rgb(*hair)
    c.fill()
    # cheeks
    c.set_source_rgba(1.0, 0.45, 0.45, 0.35)
    for side in (-1, 1):
        c.arc(cx + side * r * 0.55, cy + r * 0.3, r * 0.16, 0, 2 * math.pi)
        c.fill()
    # eyes
    c.set_source_rgb(*INK)
    for side in (-1, 1):
        ex, ey = cx + side * r * 0.35, cy - r * 0.05
        if eyes == "closed":
            c.set_line_width(max(1.5, r * 0.07))
            c.arc(ex, ey - r * 0.02, r * 0.13, math.pi * 0.15, math.pi * 0.85)
            c.stroke()
        else:
            filled_circle(c, ex, ey, r * 0.14, WHITE)
            filled_circle(c, ex + look * r * 0.06, ey, r * 0.08, INK)
    # mouth
    c.set_source_rgb(*INK)
    c.set_line_width(max(1.5, r * 0.07))
    mx, my = cx, cy + r * 0.45
    if mouth == "smile":
        c.arc(mx, my - r * 0.12, r * 0.25, math.pi * 0.2, math.pi * 0.8)
        c.stroke()
    else:
        height = {"small": 0.10, "open": 0.22, "wide": 0.30}[mouth]
        c.save()
        c.translate(mx, my)
        c.scale(r * 0.22, r * height)
        c.arc(0, 0, 1, 0, 2 * math.pi)
        c.restore()
        c.set_source_rgb(0.55, 0.10, 0.15)
        c.fill()


def sound_arcs(c, x, y, count, direction, size, colour=GREEN):
    """Arcs that open toward `direction` (1 right, -1 left), starting at (x, y)."""
    c.set_source_rgb(*colour)
    c.set_line_width(max(1.5, size * 0.12))
    c.set_line_cap(cairo.LINE_CAP_ROUND)
    for k in range(count):
        radius = size * (0.35 + 0.3 * k)
        start = -math.pi / 4 if direction > 0 else math.pi * 3 / 4
        c.arc(x, y, radius, start, start + math.pi / 2)
        c.stroke()


def avatar(skin, hair, shirt, side, eyes="open", mouth="smile", talk_arcs=0, listen_arcs=0):
    """One child; `side` is the way it faces (1: right, the child; -1: left, the friend)."""
    def draw(c, w, h):
        r = w * 0.27
        cx, cy = w / 2 - side * w * 0.06, h * 0.42
        kid(c, cx, cy, r, skin, hair, shirt, eyes, mouth, look=side if listen_arcs else 0.0)
        if talk_arcs:
            sound_arcs(c, cx + side * r * 1.1, cy + r * 0.45, talk_arcs, side, r * 0.8)
        if listen_arcs:
            sound_arcs(c, cx + side * r * 1.75, cy, listen_arcs, -side, r * 0.7, ORANGE)
    return draw


def group(mouths=("smile",) * 3, bob=-1, listen_arcs=0):
    def draw(c, w, h):
        r = w * 0.16
        spots = ((w * 0.27, h * 0.36), (w * 0.73, h * 0.36), (w * 0.5, h * 0.56))
        for index, ((skin, hair, shirt), (x, y)) in enumerate(zip(GROUP, spots)):
            lift = r * 0.25 if index == bob else 0.0
            kid(c, x, y - lift, r, skin, hair, shirt, "open", mouths[index])
        if listen_arcs:
            sound_arcs(c, w * 0.1, h * 0.5, listen_arcs, 1, r * 0.9, ORANGE)
    return draw


def wave(frame):
    """Sound travelling right to left (the friend to the child); turned round for the child's talk."""
    def draw(c, w, h):
        c.set_line_cap(cairo.LINE_CAP_ROUND)
        for k in range(3):
            x = w - ((frame * w / 4 + k * w / 3) % w)
            fade = 1.0 - abs(x - w / 2) / (w / 2)
            c.set_source_rgba(*GREEN, 0.25 + 0.75 * fade)
            c.set_line_width(3.5)
            c.arc(x + h * 0.45, h / 2, h * 0.4, math.pi * 0.7, math.pi * 1.3)
            c.stroke()
    return draw


def glow(c, w, h):
    gradient = cairo.RadialGradient(w / 2, h / 2, 0, w / 2, h / 2, w / 2)
    gradient.add_color_stop_rgba(0.0, *YELLOW, 0.95)
    gradient.add_color_stop_rgba(0.6, *YELLOW, 0.55)
    gradient.add_color_stop_rgba(1.0, *YELLOW, 0.0)
    c.set_source(gradient)
    c.arc(w / 2, h / 2, w / 2, 0, 2 * math.pi)
    c.fill()


def searching(c, w, h):
    """A magnifying glass followed by three dots."""
    c.set_source_rgb(*INK)
    c.set_line_width(3)
    c.arc(h * 0.45, h * 0.42, h * 0.28, 0, 2 * math.pi)
    c.stroke()
    c.move_to(h * 0.65, h * 0.62)
    c.line_to(h * 0.9, h * 0.9)
    c.stroke()
    for k in range(3):
        filled_circle(c, h * 1.4 + k * (w - h * 1.6) / 2.5, h / 2, 3.5, (0.3 + 0.2 * k, 0.5, 0.9))


WIFI_LINE = 0.12  # of the sign's size
WIFI_ARCS = (0.3, 0.6, 0.9)  # radii, of the sign's size


def wifi_reach(size):
    """How far above its dot the Wi-Fi sign's outer arc reaches, its line's round cap included."""
    return size * (WIFI_ARCS[-1] + WIFI_LINE / 2)


def wifi(c, cx, cy, size, colour):
    c.set_source_rgb(*colour)
    c.set_line_cap(cairo.LINE_CAP_ROUND)
    c.set_line_width(size * WIFI_LINE)
    for radius in WIFI_ARCS:
        c.arc(cx, cy, size * radius, math.pi * 1.25, math.pi * 1.75)
        c.stroke()
    filled_circle(c, cx, cy, size * 0.1, colour)


def megaphone(c, cx, cy, s):
    c.set_source_rgb(*WHITE)
    c.move_to(cx - s * 0.5, cy - s * 0.15)
    c.line_to(cx + s * 0.25, cy - s * 0.45)
    c.line_to(cx + s * 0.25, cy + s * 0.45)
    c.line_to(cx - s * 0.5, cy + s * 0.15)
    c.close_path()
    c.fill()
    c.rectangle(cx - s * 0.4, cy + s * 0.1, s * 0.15, s * 0.35)
    c.fill()
    sound_arcs(c, cx + s * 0.3, cy, 2, 1, s * 0.55, WHITE)


def invite_button(fill, pressed):
    def draw(c, w, h):
        drop = 4 if pressed else 0
        rounded(c, 2, 6, w - 4, h - 8, 16)
        c.set_source_rgb(*GREEN_DARK)
        c.fill()
        rounded(c, 2, 2 + drop, w - 4, h - 10, 16)
        c.set_source_rgb(*fill)
        c.fill()
        megaphone(c, 40, h / 2 - 3 + drop, 30)
        for index, (skin, hair, shirt) in enumerate(GROUP):
            kid(c, 96 + index * 34, h / 2 - 7 + drop, 11, skin, hair, shirt)
    return draw


def hold_tip(c, w, h):
    """A yellow bubble: a finger pressing, and a clock showing three seconds."""
    rounded(c, 2, 10, w - 4, h - 12, 12)
    c.move_to(w / 2 - 10, 11)
    c.line_to(w / 2, 1)
    c.line_to(w / 2 + 10, 11)
    c.close_path()
    c.set_source_rgb(*YELLOW)
    c.fill()
    # finger
    fx, fy = 40, h / 2 + 6
    rounded(c, fx - 8, fy - 16, 16, 30, 8)
    c.set_source_rgb(*ME_SKIN)
    c.fill_preserve()
    c.set_source_rgb(*INK)
    c.set_line_width(1.5)
    c.stroke()
    # clock
    cx, cy, r = w - 50, h / 2 + 5, 15
    filled_circle(c, cx, cy, r, WHITE)
    c.set_source_rgb(*INK)
    c.set_line_width(2)
    c.arc(cx, cy, r, 0, 2 * math.pi)
    c.stroke()
    c.move_to(cx, cy)
    c.arc(cx, cy, r - 3, -math.pi / 2, -math.pi / 2 + 2 * math.pi * 3 / 12)
    c.close_path()
    c.set_source_rgb(*GREEN)
    c.fill()
    c.set_source_rgb(*INK)
    c.select_font_face("DejaVu Sans", cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD)
    c.set_font_size(20)
    c.move_to(w / 2 - 12, h / 2 + 13)
    c.show_text("3")
    c.move_to(fx + 16, h / 2 + 4)
    c.line_to(w / 2 - 20, h / 2 + 4)
    c.set_line_width(2)
    c.stroke()


def round_icon(glyph):
    def draw(c, w, h):
        filled_circle(c, w / 2, h / 2, w / 2 - 2, WHITE)
        c.set_source_rgb(*INK)
        c.set_line_width(2)
        c.arc(w / 2, h / 2, w / 2 - 2, 0, 2 * math.pi)
        c.stroke()
        c.set_line_width(4)
        c.set_line_cap(cairo.LINE_CAP_ROUND)
        glyph(c, w, h)
        c.stroke()
    return draw


def back_arrow(c, w, h):
    c.move_to(w * 0.68, h / 2)
    c.line_to(w * 0.32, h / 2)
    c.move_to(w * 0.48, h * 0.32)
    c.line_to(w * 0.32, h / 2)
    c.line_to(w * 0.48, h * 0.68)


def cross(c, w, h):
    c.move_to(w * 0.34, h * 0.34)
    c.line_to(w * 0.66, h * 0.66)
    c.move_to(w * 0.66, h * 0.34)
    c.line_to(w * 0.34, h * 0.66)


def invite_wifi(c, w, h):
    """Two phones under one Wi-Fi sign, whose outer arc stays whole below the top edge."""
    size = h * 0.42
    wifi(c, w / 2, 3 + wifi_reach(size), size, GREEN)
    for x in (w * 0.2, w * 0.8):
        rounded(c, x - 9, h * 0.45, 18, h * 0.5, 4)
        c.set_source_rgb(*INK)
        c.fill()
        c.rectangle(x - 6, h * 0.45 + 4, 12, h * 0.5 - 12)
        c.set_source_rgb(0.6, 0.85, 1.0)
        c.fill()


def pictures():
    size = 72
    out = []
    for name, (skin, hair, shirt), side in (("me", (ME_SKIN, ME_HAIR, ME_SHIRT), 1),
                                            ("friend", (FRIEND_SKIN, FRIEND_HAIR, FRIEND_SHIRT), -1)):
        out.append(("peer_%s_wait_normal" % name, size, size, avatar(skin, hair, shirt, side)))
        out.append(("peer_%s_wait_blink" % name, size, size, avatar(skin, hair, shirt, side, eyes="closed")))
        for frame, mouth in enumerate(("small", "open", "wide")):
            out.append(("peer_%s_talk%d" % (name, frame), size, size,
                        avatar(skin, hair, shirt, side, mouth=mouth, talk_arcs=frame + 1)))
        for frame in range(2):
            out.append(("peer_%s_listen%d" % (name, frame), size, size,
                        avatar(skin, hair, shirt, side, listen_arcs=frame + 1)))
    for frame in range(4):
        out.append(("peer_group_idle%d" % frame, size, size, group(bob=frame if frame < 3 else -1)))
    for frame, mouths in enumerate((("open", "small", "smile"), ("small", "wide", "open"), ("wide", "open", "small"))):
        out.append(("peer_group_talk%d" % frame, size, size, group(mouths=mouths)))
    for frame in range(2):
        out.append(("peer_group_listen%d" % frame, size, size, group(listen_arcs=frame + 1)))
    for frame in range(4):
        out.append(("wave%d" % frame, 60, 40, wave(frame)))
    out += [
        ("peer_glow", 96, 96, glow),
        ("searching", 88, 24, searching),
        ("invite_tell_friends_button", 200, 56, invite_button(GREEN, False)),
        ("invite_tell_friends_button_h", 200, 56, invite_button(GREEN_LIGHT, True)),
        ("hold_seconds_tip", 180, 50, hold_tip),
        ("invite_back_button", 44, 44, round_icon(back_arrow)),
        ("invite_close_button", 44, 44, round_icon(cross)),
        ("invite_wifi", 120, 64, invite_wifi),
    ]
    return out
