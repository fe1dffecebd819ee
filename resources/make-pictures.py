#!/usr/bin/python3
"""Draws the application's pictures with Cairo into resources/bundle.

Each picture is drawn at scale 1 ("name.png") and scale 2 ("name@2x.png").
Run it again after changing a drawing; the results are committed so the
build never runs it.
"""
import math
import os
import sys

import cairo

from drawing import INK, WHITE, rounded

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bundle")

BODY = (0.97, 0.55, 0.13)
BODY_DARK = (0.78, 0.38, 0.06)
TALK = (0.20, 0.62, 0.30)
TALK_LIGHT = (0.32, 0.78, 0.42)
RECORD = (0.86, 0.20, 0.22)
RECORD_LIGHT = (0.96, 0.38, 0.38)
GREY = (0.62, 0.62, 0.62)


def save(name, width, height, draw):
    for scale, suffix in ((1, ""), (2, "@2x")):
        surface = cairo.ImageSurface(cairo.FORMAT_ARGB32, width * scale, height * scale)
        context = cairo.Context(surface)
        context.scale(scale, scale)
        draw(context, width, height)
        surface.write_to_png(os.path.join(OUT, name + suffix + ".png"))


def body(context, w, h):
    rounded(context, 4, 4, w - 8, h - 8, 36)
    context.set_source_rgb(*BODY)
    context.fill_preserve()
    context.set_line_width(4)
    context.set_source_rgb(*BODY_DARK)
    context.stroke()
    # speaker grille
    context.set_source_rgb(*BODY_DARK)
    for row in range(3):
        for col in range(9):
            context.arc(w / 2 - 64 + col * 16, 18 + row * 10, 3, 0, 2 * math.pi)
            context.fill()


def dial(context, w, h):
    cx, cy, r = w / 2, h / 2, w / 2 - 3
    context.arc(cx, cy, r, 0, 2 * math.pi)
    context.set_source_rgb(*INK)
    context.fill()
    context.arc(cx, cy, r - 10, 0, 2 * math.pi)
    context.set_source_rgb(0.30, 0.30, 0.36)
    context.fill()
    for k in range(24):
        a = k * 2 * math.pi / 24
        context.move_to(cx + math.cos(a) * (r - 8), cy + math.sin(a) * (r - 8))
        context.line_to(cx + math.cos(a) * (r - 2), cy + math.sin(a) * (r - 2))
    context.set_source_rgb(*GREY)
    context.set_line_width(2)
    context.stroke()
    # the pointer, at angle 0 pointing right: the dial's rotation shows the channel
    context.move_to(cx + r - 14, cy)
    context.line_to(cx + 10, cy - 9)
    context.line_to(cx + 10, cy + 9)
    context.close_path()
    context.set_source_rgb(*BODY)
    context.fill()
    context.arc(cx, cy, 12, 0, 2 * math.pi)
    context.set_source_rgb(*GREY)
    context.fill()


def round_button(fill, rim, glyph, pressed=False):
    def draw(context, w, h):
        cx, cy, r = w / 2, h / 2, w / 2 - 4
        context.arc(cx, cy + (0 if pressed else 3), r, 0, 2 * math.pi)
        context.set_source_rgb(*rim)
        context.fill()
        context.arc(cx, cy + (3 if pressed else 0), r - 4, 0, 2 * math.pi)
        context.set_source_rgb(*fill)
        context.fill()
        context.set_source_rgb(*WHITE)
        glyph(context, cx, cy + (3 if pressed else 0), r)
    return draw


def microphone(context, cx, cy, r):
    rounded(context, cx - r * 0.18, cy - r * 0.55, r * 0.36, r * 0.7, r * 0.18)
    context.fill()
    context.set_line_width(r * 0.08)
    context.arc(cx, cy - r * 0.05, r * 0.3, 0, math.pi)
    context.stroke()
    context.move_to(cx, cy + r * 0.25)
    context.line_to(cx, cy + r * 0.45)
    context.stroke()


def record_dot(context, cx, cy, r):
    context.arc(cx, cy, r * 0.32, 0, 2 * math.pi)
    context.fill()


def antenna(context, w, h):
    rounded(context, w / 2 - 6, 8, 12, h - 8, 6)
    context.set_source_rgb(*INK)
    context.fill()
    context.arc(w / 2, 10, 9, 0, 2 * math.pi)
    context.fill()


def antenna_wave(frame):
    def draw(context, w, h):
        context.set_line_width(4)
        context.set_line_cap(cairo.LINE_CAP_ROUND)
        for ring in range(frame + 1):
            radius = 12 + ring * 12
            context.set_source_rgba(*TALK_LIGHT, 1.0 - ring * 0.25)
            context.arc(w / 2, h - 4, radius, math.pi * 1.2, math.pi * 1.8)
            context.stroke()
    return draw


def volume_knob(context, w, h):
    rounded(context, 2, 2, w - 4, h - 4, 6)
    context.set_source_rgb(*INK)
    context.fill()
    context.set_source_rgb(*GREY)
    context.set_line_width(2)
    for k in range(3):
        context.move_to(8, h / 2 - 5 + k * 5)
        context.line_to(w - 8, h / 2 - 5 + k * 5)
    context.stroke()


def bubble(level):
    def draw(context, w, h):
        rounded(context, 2, 2, w - 4, h - 22, 18)
        context.move_to(24, h - 22)
        context.line_to(16, h - 2)
        context.line_to(44, h - 22)
        context.close_path()
        context.set_source_rgb(*WHITE)
        context.fill_preserve()
        context.set_source_rgb(*INK)
        context.set_line_width(3)
        context.stroke()
        for bar in range(4):
            height = 8 + bar * 8 if bar <= level else 4
            context.rectangle(w / 2 - 30 + bar * 16, (h - 20) / 2 - height / 2, 10, height)
            context.set_source_rgb(*(TALK if bar <= level else GREY))
            context.fill()
    return draw


def hold_button(fill, rim, pressed=False):
    def draw(context, w, h):
        rounded(context, 2, 2 + (3 if pressed else 0), w - 4, h - 7, 12)
        context.set_source_rgb(*rim)
        context.fill()
        rounded(context, 2, 2 + (5 if pressed else 0), w - 4, h - 10, 12)
        context.set_source_rgb(*fill)
        context.fill()
        context.set_source_rgb(*WHITE)
        context.select_font_face("DejaVu Sans", cairo.FONT_SLANT_NORMAL, cairo.FONT_WEIGHT_BOLD)
        context.set_font_size(16)
        text = "HOLD 3 s"
        extents = context.text_extents(text)
        context.move_to(w / 2 - extents.width / 2 - extents.x_bearing, h / 2 + 4 + (4 if pressed else 0))
        context.show_text(text)
    return draw


def main():
    os.makedirs(OUT, exist_ok=True)
    save("wt-body", 300, 420, body)
    save("wt-dial", 150, 150, dial)
    save("wt-antenna", 30, 110, antenna)
    for frame in range(3):
        save("antenna-wave%d" % frame, 70, 44, antenna_wave(frame))
    for name, fill, light, glyph in (("wt-speakbt", TALK, TALK_LIGHT, microphone),
                                     ("wt-recbt", RECORD, RECORD_LIGHT, record_dot)):
        save(name, 120, 120, round_button(fill, BODY_DARK, glyph))
        save(name + "-h", 120, 120, round_button(light, BODY_DARK, glyph, pressed=True))
        save(name + "-d", 120, 120, round_button(GREY, BODY_DARK, glyph))
    save("wt-volumebt", 36, 24, volume_knob)
    for level in range(4):
        save("speakbubble%d" % level, 110, 80, bubble(level))
    save("holdbt", 140, 48, hold_button(TALK, BODY_DARK))
    save("holdbt-down", 140, 48, hold_button(TALK_LIGHT, BODY_DARK, pressed=True))
    save("holdbt-disabled", 140, 48, hold_button(GREY, BODY_DARK))
    for picture in __import__("pictures_talk").pictures(): save(*picture)
    for picture in __import__("pictures_voice").pictures(): save(*picture)
    for picture in __import__("pictures_multi").pictures(): save(*picture)
    for picture in __import__("pictures_intro").pictures(): save(*picture)
    for picture in __import__("pictures_root").pictures(): save(*picture)
    return 0


if __name__ == "__main__":
    sys.exit(main())
