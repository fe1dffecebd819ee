"""The voice-message view's pictures: the send button, the form's fields, the
sending animation, the "sent" picture, the keyboard's dismiss button, the
hold tip and the two warning banners.

make-pictures.py draws them at scale 1 and 2 from pictures().
"""
import math

from drawing import INK, WHITE, rounded

RED = (0.88, 0.24, 0.22)
ORANGE = (0.97, 0.55, 0.13)
ORANGE_DARK = (0.78, 0.38, 0.06)
GREEN = (0.20, 0.62, 0.30)
GREEN_LIGHT = (0.32, 0.78, 0.42)
BLUE = (0.23, 0.52, 0.86)
SKY = (0.80, 0.90, 1.00)
PAPER = (1.00, 0.98, 0.90)
GREY = (0.62, 0.62, 0.62)
LIGHT_GREY = (0.86, 0.86, 0.86)


def fill_stroke(context, fill, rim, width=2):
    context.set_source_rgb(*fill)
    context.fill_preserve()
    context.set_line_width(width)
    context.set_source_rgb(*rim)
    context.stroke()


def envelope(context, x, y, w, h, face=False):
    """A letter with its flap; with a face, it smiles."""
    rounded(context, x, y, w, h, 4)
    fill_stroke(context, PAPER, INK)
    context.move_to(x + 2, y + 2)
    context.line_to(x + w / 2, y + h * 0.55)
    context.line_to(x + w - 2, y + 2)
    context.set_source_rgb(*INK)
    context.set_line_width(2)
    context.stroke()
    if face:
        for ex in (x + w * 0.36, x + w * 0.64):
            context.arc(ex, y + h * 0.68, 2.2, 0, 2 * math.pi)
            context.fill()
        context.arc(x + w / 2, y + h * 0.72, w * 0.1, 0.2 * math.pi, 0.8 * math.pi)
        context.stroke()


def send_button(fill, rim, pressed=False):
    def draw(context, w, h):
        drop = 4 if pressed else 0
        rounded(context, 2, 2 + drop, w - 4, h - 8, 14)
        context.set_source_rgb(*rim)
        context.fill()
        rounded(context, 2, 2 + drop, w - 4, h - 12, 14)
        context.set_source_rgb(*fill)
        context.fill()
        envelope(context, w / 2 - 40, 9 + drop, 40, 24)
        # the arrow that carries it away
        context.move_to(w / 2 + 8, 21 + drop)
        context.line_to(w / 2 + 38, 21 + drop)
        context.set_source_rgb(*WHITE)
        context.set_line_width(5)
        context.stroke()
        context.move_to(w / 2 + 46, 21 + drop)
        context.line_to(w / 2 + 34, 12 + drop)
        context.line_to(w / 2 + 34, 30 + drop)
        context.close_path()
        context.fill()
    return draw


def text_field(fill, rim):
    def draw(context, w, h):
        rounded(context, 2, 2, w - 4, h - 4, 10)
        fill_stroke(context, fill, rim, 2.5)
    return draw


def sending(frame):
    """A letter with wings on its way, wings up and down in turn."""
    def draw(context, w, h):
        bob = (0, -3, 0, 3)[frame]
        cx, cy = w / 2 + 6, h / 2 + bob
        for line in range(3):
            context.move_to(6 + (frame + line) % 4 * 2, cy - 10 + line * 10)
            context.line_to(26 + (frame + line) % 4 * 2, cy - 10 + line * 10)
        context.set_source_rgb(*BLUE)
        context.set_line_width(3)
        context.set_line_cap(1)
        context.stroke()
        lift = (-16, -6, 6, -6)[frame]
        for side in (-1, 1):
            context.move_to(cx + side * 8, cy - 6)
            context.curve_to(cx + side * 22, cy - 10 + lift, cx + side * 34, cy - 4 + lift, cx + side * 30, cy + 2 + lift)
            context.line_to(cx + side * 10, cy + 2)
            context.close_path()
            fill_stroke(context, WHITE, BLUE)
        envelope(context, cx - 22, cy - 14, 44, 28, face=True)
    return draw


def sent(context, w, h):
    envelope(context, 10, 22, 80, 54, face=True)
    context.arc(w - 30, 30, 24, 0, 2 * math.pi)
    fill_stroke(context, GREEN_LIGHT, GREEN, 3)
    context.move_to(w - 42, 30)
    context.line_to(w - 33, 40)
    context.line_to(w - 16, 18)
    context.set_source_rgb(*WHITE)
    context.set_line_width(6)
    context.set_line_cap(1)
    context.set_line_join(1)
    context.stroke()


def keyboard_dismiss(context, w, h):
    rounded(context, 6, 6, w - 12, h - 12, 10)
    fill_stroke(context, LIGHT_GREY, GREY)
    for row in range(2):
        for col in range(4):
            rounded(context, 14 + col * 11, 13 + row * 10, 8, 7, 2)
            context.set_source_rgb(*WHITE)
            context.fill()
    context.move_to(w / 2, h - 12)
    context.line_to(w / 2 - 9, h - 22)
    context.line_to(w / 2 + 9, h - 22)
    context.close_path()
    context.set_source_rgb(*INK)
    context.fill()


def hold_tip(context, w, h):
    """A bubble with a finger on a button and a stopwatch showing three."""
    rounded(context, 3, 3, w - 6, h - 14, 14)
    context.move_to(w / 2 - 10, h - 12)
    context.line_to(w / 2, h - 2)
    context.line_to(w / 2 + 10, h - 12)
    fill_stroke(context, WHITE, ORANGE_DARK, 2.5)
    rounded(context, 18, 26, 44, 16, 6)
    fill_stroke(context, GREEN_LIGHT, GREEN)
    rounded(context, 33, 8, 12, 26, 6)  # the finger
    fill_stroke(context, (1.0, 0.82, 0.66), ORANGE_DARK)
    cx, cy = w - 44, (h - 10) / 2
    context.arc(cx, cy, 17, 0, 2 * math.pi)
    fill_stroke(context, SKY, BLUE, 3)
    rounded(context, cx - 4, cy - 24, 8, 6, 2)
    context.set_source_rgb(*BLUE)
    context.fill()
    context.move_to(cx, cy)
    context.line_to(cx + 10, cy + 6)
    context.set_source_rgb(*RED)
    context.set_line_width(3)
    context.stroke()
    for k in range(3):  # three ticks for three seconds
        a = -math.pi / 2 + k * 2 * math.pi / 12
        context.arc(cx + math.cos(a) * 12, cy + math.sin(a) * 12, 2, 0, 2 * math.pi)
        context.set_source_rgb(*INK)
        context.fill()


def banner(icon):
    def draw(context, w, h):
        rounded(context, 2, 2, w - 4, h - 4, 14)
        fill_stroke(context, (1.0, 0.93, 0.80), RED, 3)
        # a warning sign, then the icon of what is wrong, both at the left: the
        # rest of the banner is left to words in the chosen language
        cx = 34
        context.move_to(cx, 12)
        context.line_to(cx + 18, h - 14)
        context.line_to(cx - 18, h - 14)
        context.close_path()
        fill_stroke(context, ORANGE, ORANGE_DARK)
        context.rectangle(cx - 2, 22, 4, 12)
        context.arc(cx, h - 19, 2.2, 0, 2 * math.pi)
        context.set_source_rgb(*INK)
        context.fill()
        icon(context, 92, h / 2)
    return draw


def wifi_off(context, cx, cy):
    context.set_line_cap(1)
    context.set_line_width(5)
    context.set_source_rgb(*GREY)
    for r in (8, 17, 26):
        context.arc(cx, cy + 12, r, -0.75 * math.pi, -0.25 * math.pi)
        context.stroke()
    context.arc(cx, cy + 12, 3, 0, 2 * math.pi)
    context.fill()
    context.move_to(cx - 22, cy - 18)
    context.line_to(cx + 22, cy + 18)
    context.set_source_rgb(*RED)
    context.set_line_width(6)
    context.stroke()


def volume_low(context, cx, cy):
    context.move_to(cx - 30, cy - 7)
    context.line_to(cx - 22, cy - 7)
    context.line_to(cx - 10, cy - 17)
    context.line_to(cx - 10, cy + 17)
    context.line_to(cx - 22, cy + 7)
    context.line_to(cx - 30, cy + 7)
    context.close_path()
    fill_stroke(context, GREY, INK)
    context.arc(cx - 6, cy, 8, -0.3 * math.pi, 0.3 * math.pi)
    context.set_source_rgb(*INK)
    context.set_line_width(3)
    context.stroke()
    # turn it up
    context.move_to(cx + 22, cy + 16)
    context.line_to(cx + 22, cy - 8)
    context.set_source_rgb(*GREEN)
    context.set_line_width(6)
    context.stroke()
    context.move_to(cx + 22, cy - 20)
    context.line_to(cx + 12, cy - 6)
    context.line_to(cx + 32, cy - 6)
    context.close_path()
    context.fill()


def pictures():
    out = [
        ("mail_send", 200, 48, send_button(GREEN, (0.12, 0.42, 0.20))),
        ("mail_send_down", 200, 48, send_button(GREEN_LIGHT, (0.12, 0.42, 0.20), pressed=True)),
        ("mail_send_disabled", 200, 48, send_button(GREY, (0.45, 0.45, 0.45))),
        ("mail_text-field", 200, 40, text_field(WHITE, BLUE)),
        ("mail_text-field_disabled", 200, 40, text_field(LIGHT_GREY, GREY)),
        ("email-sent", 120, 90, sent),
        ("keyboard-dismiss", 70, 60, keyboard_dismiss),
        ("mail_hold-tip", 150, 64, hold_tip),
        ("no-wifi-error", 280, 60, banner(wifi_off)),
        ("low-volume-error", 280, 60, banner(volume_low)),
    ]
    out += [("mail-sending%d" % frame, 110, 70, sending(frame)) for frame in range(4)]
    return out
