"""Pictures of the talk-to-me characters, drawn with Cairo.

The boy and the girl each have six animations (frames "<base>0" ...
"<base>3"): waiting, inviting the child to talk, listening, the two phases
of repeating the child's words and the gibberish reply. The tune-in flicker
("tunein1" ... "tunein8") plays before a character comes into view.
make-pictures.py draws the list returned by pictures().
"""
import math

from drawing import INK, WHITE

SKIN = (1.00, 0.84, 0.68)
CHEEK = (1.00, 0.62, 0.60)
MOUTH = (0.72, 0.16, 0.22)
WAVE = (0.32, 0.78, 0.42)
SCREEN = (0.16, 0.22, 0.30)

WIDTH, HEIGHT = 150, 180
FRAMES = 4

CHARACTERS = {
    "boy": {"hair": (0.45, 0.27, 0.12), "shirt": (0.20, 0.50, 0.90), "collar": (0.12, 0.34, 0.70)},
    "girl": {"hair": (0.93, 0.47, 0.15), "shirt": (0.95, 0.40, 0.62), "collar": (0.80, 0.25, 0.47)},
}


def circle(context, x, y, r):
    context.new_sub_path()
    context.arc(x, y, r, 0, 2 * math.pi)


def ellipse(context, x, y, rx, ry):
    context.save()
    context.translate(x, y)
    context.scale(rx, ry)
    context.new_sub_path()
    context.arc(0, 0, 1, 0, 2 * math.pi)
    context.restore()


def fill(context, colour):
    context.set_source_rgb(*colour)
    context.fill()


def outline(context, colour, width):
    context.set_source_rgb(*colour)
    context.set_line_width(width)
    context.stroke()


# A pose says what each part of the character does in one frame:
#   look     (dx, dy) of the pupils; blink closes the eyes
#   mouth    "smile", "open" (0..1 how wide), "o", "flat"
#   arms     "down", "wave" (with a phase), "ear", "chin"
#   extra    "waves" (sound reaching the ear), "dots" (thinking),
#            "notes" (the child's voice, raised), "babble" (gibberish bubble)
def pose(look=(0, 0), blink=False, mouth="smile", open_amount=0.0, arms="down", phase=0.0,
         extra=None, level=0, bounce=0.0):
    return {"look": look, "blink": blink, "mouth": mouth, "open": open_amount, "arms": arms,
            "phase": phase, "extra": extra, "level": level, "bounce": bounce}


def body(context, look, w, h, bounce):
    cx = w / 2
    top = 112 + bounce
    context.move_to(cx - 42, h)
    context.curve_to(cx - 44, top + 20, cx - 30, top, cx, top)
    context.curve_to(cx + 30, top, cx + 44, top + 20, cx + 42, h)
    context.close_path()
    fill(context, look["shirt"])
    # collar
    context.move_to(cx - 14, top + 1)
    context.line_to(cx, top + 14)
    context.line_to(cx + 14, top + 1)
    outline(context, look["collar"], 4)


def arm(context, look, shoulder, hand, elbow):
    context.move_to(*shoulder)
    context.curve_to(elbow[0], elbow[1], elbow[0], elbow[1], hand[0], hand[1])
    context.set_line_cap(1)  # round
    outline(context, look["shirt"], 12)
    circle(context, hand[0], hand[1], 8)
    fill(context, SKIN)


def arms(context, look, p, w, bounce):
    cx = w / 2
    left, right = (cx - 34, 128 + bounce), (cx + 34, 128 + bounce)
    kind = p["arms"]
    if kind == "wave":
        swing = math.sin(p["phase"] * 2 * math.pi) * 14
        arm(context, look, left, (cx - 44, 172), (cx - 46, 150))
        arm(context, look, right, (cx + 58 + swing * 0.4, 92 - abs(swing) * 0.3), (cx + 58, 124))
    elif kind == "ear":
        arm(context, look, left, (cx - 44, 172), (cx - 46, 150))
        arm(context, look, right, (cx + 44, 70 + bounce), (cx + 56, 112))
    elif kind == "chin":
        arm(context, look, left, (cx - 44, 172), (cx - 46, 150))
        arm(context, look, right, (cx + 6, 108 + bounce), (cx + 30, 140))
    else:
        arm(context, look, left, (cx - 44, 172), (cx - 46, 150))
        arm(context, look, right, (cx + 44, 172), (cx + 46, 150))


def hair_back(context, name, look, cx, cy):
    if name == "girl":
        # pigtails with ribbons
        for side in (-1, 1):
            ellipse(context, cx + side * 46, cy + 10, 13, 22)
            fill(context, look["hair"])
            circle(context, cx + side * 40, cy - 8, 6)
            fill(context, (0.35, 0.75, 0.95))


def hair_front(context, name, look, cx, cy):
    context.new_path()
    context.arc(cx, cy, 43, math.pi, 2 * math.pi)
    if name == "boy":
        # a spiky fringe over the forehead
        context.line_to(cx + 42, cy - 2)
        for k in range(6):
            x = cx + 42 - k * 14
            context.line_to(x - 7, cy - 20 + (3 if k % 2 else 0))
            context.line_to(x - 14, cy - 10)
        context.line_to(cx - 42, cy - 2)
    else:
        # a swept fringe
        context.line_to(cx + 43, cy + 8)
        context.curve_to(cx + 30, cy - 18, cx - 8, cy - 24, cx - 43, cy + 8)
    context.close_path()
    fill(context, look["hair"])


def eyes(context, p, cx, cy):
    dx, dy = p["look"]
    for side in (-1, 1):
        ex, ey = cx + side * 15, cy + 2
        if p["blink"]:
            context.move_to(ex - 7, ey)
            context.curve_to(ex - 3, ey + 4, ex + 3, ey + 4, ex + 7, ey)
            outline(context, INK, 2.5)
            continue
        ellipse(context, ex, ey, 8, 10)
        fill(context, WHITE)
        circle(context, ex + dx * 3, ey + dy * 3, 4.5)
        fill(context, INK)
        circle(context, ex + dx * 3 + 1.5, ey + dy * 3 - 1.5, 1.4)
        fill(context, WHITE)


def mouth(context, p, cx, cy):
    my = cy + 24
    kind = p["mouth"]
    if kind == "open":
        ellipse(context, cx, my + 2, 9 + 3 * p["open"], 3 + 8 * p["open"])
        fill(context, MOUTH)
    elif kind == "o":
        ellipse(context, cx, my + 2, 5, 6)
        fill(context, MOUTH)
    elif kind == "flat":
        context.move_to(cx - 8, my + 2)
        context.line_to(cx + 8, my + 2)
        outline(context, INK, 2.5)
    else:
        context.move_to(cx - 11, my)
        context.curve_to(cx - 5, my + 8, cx + 5, my + 8, cx + 11, my)
        outline(context, INK, 2.5)


def head(context, name, look, p, w, bounce):
    cx, cy = w / 2, 64 + bounce
    hair_back(context, name, look, cx, cy)
    for side in (-1, 1):
        circle(context, cx + side * 41, cy + 6, 8)  # ears
        fill(context, SKIN)
    circle(context, cx, cy, 40)
    fill(context, SKIN)
    for side in (-1, 1):
        ellipse(context, cx + side * 25, cy + 18, 7, 4)
        fill(context, CHEEK)
    hair_front(context, name, look, cx, cy)
    eyes(context, p, cx, cy)
    mouth(context, p, cx, cy)


def extras(context, p, w, bounce):
    cx = w / 2
    kind, level = p["extra"], p["level"]
    if kind == "waves":
        # the child's voice reaching the ear
        for ring in range(level + 1):
            context.new_path()
            context.arc(cx + 56, 70 + bounce, 10 + ring * 8, -math.pi * 0.35, math.pi * 0.35)
            context.set_source_rgba(*WAVE, 1.0 - ring * 0.25)
            context.set_line_width(3)
            context.stroke()
    elif kind == "dots":
        for k in range(level + 1):
            circle(context, cx + 32 + k * 12, 18, 4)
            fill(context, INK)
    elif kind == "notes":
        for k in range(2):
            x, y = cx + 40 + k * 16, 24 + ((k + level) % 2) * 10
            ellipse(context, x, y + 12, 5, 4)
            fill(context, (0.55, 0.30, 0.85))
            context.move_to(x + 4.5, y + 12)
            context.line_to(x + 4.5, y - 2)
            context.line_to(x + 10, y + 2)
            outline(context, (0.55, 0.30, 0.85), 2)
    elif kind == "babble":
        context.new_path()
        context.arc(cx + 46, 20, 18, 0, 2 * math.pi)
        context.set_source_rgb(*WHITE)
        context.fill_preserve()
        outline(context, INK, 2)
        context.move_to(cx + 33, 20)
        for k in range(6):
            context.line_to(cx + 35 + k * 4.5, 20 + (-5 if (k + level) % 2 else 5))
        outline(context, (0.86, 0.20, 0.22), 2.2)


def character(name, p):
    look = CHARACTERS[name]

    def draw(context, w, h):
        bounce = p["bounce"]
        body(context, look, w, h, bounce)
        head(context, name, look, p, w, bounce)
        arms(context, look, p, w, bounce)
        extras(context, p, w, bounce)
    return draw


# Four frames per animation.
ANIMATIONS = {
    "idle-waiting": [pose(), pose(look=(-1, 0)), pose(), pose(blink=True)],
    "idle-talking": [pose(mouth="open", open_amount=0.8, arms="wave", phase=k / FRAMES) if k % 2 == 0
                     else pose(mouth="smile", arms="wave", phase=k / FRAMES) for k in range(FRAMES)],
    "input-up": [pose(look=(1, 0), mouth="o", arms="ear", extra="waves", level=k) for k in range(FRAMES)],
    "input-listening_A": [pose(look=(1, -1), mouth="flat", arms="chin", extra="dots", level=min(k, 2))
                          for k in range(FRAMES)],
    "input-listening_B": [pose(mouth="open", open_amount=(0.3, 1.0, 0.6, 1.0)[k], extra="notes", level=k,
                               bounce=(0, -3, 0, -3)[k]) for k in range(FRAMES)],
    "reply": [pose(look=((0, 0), (-1, 0), (0, 0), (1, 0))[k], mouth="open",
                   open_amount=(0.5, 1.0, 0.2, 0.8)[k], arms="wave", phase=k / FRAMES, extra="babble", level=k,
                   bounce=(0, -2, 0, -2)[k]) for k in range(FRAMES)],
}


def tunein(frame):
    """Frame 1..8 of the tune-in flicker: bands of static that settle."""
    def draw(context, w, h):
        context.rectangle(0, 0, w, h)
        fill(context, SCREEN)
        bands = 18 - frame * 2
        for k in range(bands):
            # a fixed pseudo-random pattern per frame, so the output does not change between runs
            seed = (k * 7919 + frame * 104729) % 997
            y = (seed * 13) % h
            height = 2 + seed % 7
            shade = 0.45 + (seed % 50) / 100.0
            context.rectangle(0, y, w, height)
            context.set_source_rgba(shade, shade, shade, 0.9 - frame * 0.08)
            context.fill()
        # the picture coming through
        context.rectangle(0, h / 2 - 1 - frame, w, 2 + frame * 2)
        context.set_source_rgba(1, 1, 1, 0.1 + frame * 0.1)
        context.fill()
    return draw


def pictures():
    out = []
    for name in CHARACTERS:
        for animation, poses in ANIMATIONS.items():
            for index, p in enumerate(poses):
                out.append(("%s-%s%d" % (name, animation, index), WIDTH, HEIGHT, character(name, p)))
    for frame in range(1, 9):
        out.append(("tunein%d" % frame, WIDTH, HEIGHT, tunein(frame)))
    return out
