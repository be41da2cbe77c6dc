#!/usr/bin/python3
"""Draws the pedal artwork that the editor shows: PedalBackground.png (LED lit),
PedalBackgroundOff.png (LED dark) and KnobIsolated.png.

Run from anywhere with Debian's python3 (python3-pil and python3-numpy):
    /usr/bin/python3 tools/draw_pedal_images.py [output-folder]
The output folder defaults to resources/ next to this script's folder.

The editor lays invisible controls over the face at fixed face-pixel positions,
so the knob bodies, the footswitch and the LED are drawn exactly where those
controls sit (see the layout constants below). The editor draws the knob
pointers itself, which is why the knobs on the face have none. Everything is
drawn from signed distance fields, so every edge comes out anti-aliased, and
the random texture uses a fixed seed, so a re-run gives the same bytes.
"""

import os
import sys

import numpy as np
from PIL import Image, ImageDraw, ImageFont

FACE_W, FACE_H = 606, 1092

# Where the editor puts its controls, in face pixels.
KNOB_CENTRES = [(148.0, 153.0), (456.0, 153.0)]   # each knob's hit area is 176 pixels wide
FOOTSWITCH_CENTRE = (303.0, 827.0)                 # hit area 300 x 300
FOOTSWITCH_PRESS_REGION = (155, 709, 296, 236)     # redrawn lower while the switch is held
LED_CENTRE = (303.0, 138.0)

KNOB_SKIRT_R = 74.0    # the pointer runs from 26 to 51 pixels from the centre, well inside the cap
KNOB_CAP_R = 59.0
LED_R = 9.5
LED_BEZEL_R = 15.5
SWITCH_HALF = 100.0    # the switch body stays inside the press region with room for its shadow

ENCLOSURE = (8.0, 8.0, 598.0, 1084.0)
ENCLOSURE_RADIUS = 34.0
BACKDROP = np.array([42, 42, 44], dtype=np.float64)   # the editor's own background colour

PANEL = (52.0, 298.0, 554.0, 628.0)

FONT_DIR = "/usr/share/fonts/truetype/dejavu/"

# Light comes from the upper left, as it does in most product photographs.
LIGHT = np.array([-0.55, -0.83])
LIGHT = LIGHT / np.linalg.norm(LIGHT)


# ----------------------------------------------------------------------------
# Geometry helpers: signed distances (negative inside) and coverage from them.

def grid(w, h):
    ys, xs = np.mgrid[0:h, 0:w].astype(np.float64)
    return xs + 0.5, ys + 0.5


def sd_circle(xs, ys, cx, cy, r):
    return np.hypot(xs - cx, ys - cy) - r


def sd_round_rect(xs, ys, x0, y0, x1, y1, radius):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - radius, (y1 - y0) / 2 - radius
    qx = np.abs(xs - cx) - hx
    qy = np.abs(ys - cy) - hy
    outside = np.hypot(np.maximum(qx, 0), np.maximum(qy, 0))
    inside = np.minimum(np.maximum(qx, qy), 0)
    return outside + inside - radius


def cover(d, softness=1.0):
    """Coverage of a shape from its signed distance, a one-pixel anti-aliased edge."""
    return np.clip(0.5 - d / softness, 0.0, 1.0)


def smoothstep(e0, e1, x):
    t = np.clip((x - e0) / (e1 - e0), 0.0, 1.0)
    return t * t * (3 - 2 * t)


def blur(a, sigma):
    """Separable Gaussian blur of a float array; edges are extended."""
    taps = int(np.ceil(3 * sigma))
    offsets = np.arange(-taps, taps + 1)
    weights = np.exp(-0.5 * (offsets / sigma) ** 2)
    weights /= weights.sum()
    out = a
    for axis in (0, 1):
        padded = np.pad(out, [(taps, taps) if ax == axis else (0, 0) for ax in range(2)], mode="edge")
        acc = np.zeros_like(a)
        n = a.shape[axis]
        for k, w in zip(offsets, weights):
            start = taps + k
            acc += w * (padded[start:start + n, :] if axis == 0 else padded[:, start:start + n])
        out = acc
    return out


def over(canvas, colour, alpha):
    """Paints colour (an RGB triple or an HxWx3 array) over canvas with coverage alpha."""
    a = np.clip(alpha, 0, 1)[..., None]
    canvas *= (1 - a)
    canvas += a * np.asarray(colour, dtype=np.float64)


def shade(canvas, amount, alpha):
    """Lightens (amount > 0) or darkens (amount < 0) canvas by a factor, masked by alpha."""
    a = (np.clip(alpha, 0, 1) * amount)[..., None]
    canvas += np.where(a > 0, (255 - canvas) * a, canvas * a)


# ----------------------------------------------------------------------------
# Text

def font(name, size):
    return ImageFont.truetype(os.path.join(FONT_DIR, name), size)


def text_mask(text, fnt, tracking=0.0):
    """Renders text into a float coverage array, with extra letter spacing in pixels."""
    advances = [fnt.getlength(ch) for ch in text]
    width = int(np.ceil(sum(advances) + tracking * (len(text) - 1))) + 8
    ascent, descent = fnt.getmetrics()
    height = ascent + descent + 8
    img = Image.new("L", (width, height), 0)
    draw = ImageDraw.Draw(img)
    x = 4.0
    for ch, adv in zip(text, advances):
        draw.text((x, 4), ch, font=fnt, fill=255)
        x += adv + tracking
    arr = np.asarray(img, dtype=np.float64) / 255.0
    # Trim to the inked box so callers can centre on what is actually printed.
    rows = np.where(arr.max(axis=1) > 0)[0]
    cols = np.where(arr.max(axis=0) > 0)[0]
    return arr[rows[0]:rows[-1] + 1, cols[0]:cols[-1] + 1]


def place(mask, canvas_shape, cx, cy):
    """Returns a canvas-sized coverage array with mask centred on (cx, cy)."""
    h, w = mask.shape
    out = np.zeros(canvas_shape[:2])
    x0 = int(round(cx - w / 2))
    y0 = int(round(cy - h / 2))
    out[y0:y0 + h, x0:x0 + w] = mask
    return out


def print_text(canvas, text, fnt, cx, cy, colour, tracking=0.0, rotate=0, alpha=1.0):
    m = text_mask(text, fnt, tracking)
    if rotate:
        m = np.rot90(m, k=rotate // 90)
    over(canvas, colour, place(m, canvas.shape, cx, cy) * alpha)


# ----------------------------------------------------------------------------
# The parts of the face

def draw_enclosure(canvas, xs, ys, rng):
    x0, y0, x1, y1 = ENCLOSURE
    d = sd_round_rect(xs, ys, x0, y0, x1, y1, ENCLOSURE_RADIUS)

    # Soft shadow of the box on the backdrop.
    shadow = blur(cover(sd_round_rect(xs, ys, x0 + 2, y0 + 6, x1 + 2, y1 + 5, ENCLOSURE_RADIUS)), 5)
    shade(canvas, -0.55, shadow)

    # Light grey powder coat: a gentle top-to-bottom falloff and a fine grain.
    t = (ys - y0) / (y1 - y0)
    u = (xs - x0) / (x1 - x0)
    # A broad diagonal sheen, as a studio light reflects in a satin finish.
    sheen = np.exp(-(((u - 0.25) + (t - 0.2) * 0.55) / 0.45) ** 2)
    base = 200 - 12 * t - 5 * u + 9 * sheen
    grain = blur(rng.normal(0.0, 1.0, xs.shape), 0.7) * 1.6
    body = np.stack([base - 1 + grain, base + grain, base + 2.5 + grain], axis=-1)
    inside = cover(d)
    over(canvas, body, inside)

    # Rounded top edge: the outer band takes light on the upper left sides and falls
    # into shade on the lower right, as a folded aluminium box does.
    band = 15.0
    gy, gx = np.gradient(d)
    norm = np.hypot(gx, gy) + 1e-9
    facing = (gx / norm) * LIGHT[0] + (gy / norm) * LIGHT[1]
    depth = np.clip(-d / band, 0, 1)
    slope = (1 - depth) ** 1.6 * (d < 0.5)
    shade(canvas, 0.55, np.clip(facing, 0, 1) * slope * inside)
    shade(canvas, -0.45, np.clip(-facing, 0, 1) * slope * inside)
    # A thin crisp rim line where the top meets the edge radius.
    rim = np.exp(-((d + band) / 1.2) ** 2)
    shade(canvas, 0.18, rim * np.clip(facing + 0.3, 0, 1))
    shade(canvas, -0.06, rim * np.clip(-facing, 0, 1))
    return inside


def draw_screw(canvas, xs, ys, cx, cy, angle):
    r = 9.5
    d = sd_circle(xs, ys, cx, cy, r)
    near = np.abs(xs - cx) < 20
    near &= np.abs(ys - cy) < 20
    shadow = blur(cover(sd_circle(xs, ys, cx + 1.2, cy + 2.0, r + 0.5)), 1.6)
    shade(canvas, -0.45, shadow * near)
    # Domed stainless head: brighter towards the light.
    dx, dy = (xs - cx) / r, (ys - cy) / r
    dome = np.clip(1 - (dx * dx + dy * dy), 0, 1)
    nz = np.sqrt(dome)
    lit = np.clip(0.45 * nz + 0.55 * (dx * LIGHT[0] + dy * LIGHT[1]) + 0.2, 0, 1)
    grey = 112 + 125 * lit
    over(canvas, np.stack([grey, grey, grey + 4], axis=-1), cover(d))
    # Phillips cross, recessed: dark slots with a light lip on the side away from the light.
    ca, sa = np.cos(angle), np.sin(angle)
    u = (xs - cx) * ca + (ys - cy) * sa
    v = -(xs - cx) * sa + (ys - cy) * ca
    slot = np.minimum(
        np.maximum(np.abs(u) - 5.6, np.abs(v) - 1.2),
        np.maximum(np.abs(v) - 5.6, np.abs(u) - 1.2))
    over(canvas, (58, 58, 62), cover(slot) * cover(d))
    lip = cover(np.minimum(
        np.maximum(np.abs(u - 0.8) - 5.2, np.abs(v - 1.4) - 0.5),
        np.maximum(np.abs(v - 0.8) - 5.2, np.abs(u - 1.4) - 0.5))) * (1 - cover(slot))
    shade(canvas, 0.25, lip * cover(d))


def draw_knob(canvas, xs, ys, cx, cy, scale=1.0, on_transparent=None):
    """A black knurled knob seen from above. Returns its coverage (for transparent output)."""
    skirt_r = KNOB_SKIRT_R * scale
    cap_r = KNOB_CAP_R * scale
    dx, dy = xs - cx, ys - cy
    r = np.hypot(dx, dy)
    theta = np.arctan2(dy, dx)
    ux, uy = dx / (r + 1e-9), dy / (r + 1e-9)
    facing = ux * LIGHT[0] + uy * LIGHT[1]       # +1 on the side towards the light

    # Cast shadow, offset away from the light, and a tight contact shadow.
    cast = blur(cover(sd_circle(xs, ys, cx + 7 * scale, cy + 11 * scale, skirt_r + 1 * scale)), 9 * scale)
    contact = blur(cover(sd_circle(xs, ys, cx + 1.5 * scale, cy + 2.5 * scale, skirt_r)), 2.5 * scale)
    if on_transparent is None:
        shade(canvas, -0.55, cast)
        shade(canvas, -0.35, contact)
    else:
        # On a transparent background the shadow becomes black at partial opacity.
        on_transparent[...] = np.maximum(cast * 0.45, contact * 0.3)

    body = cover(sd_circle(xs, ys, cx, cy, skirt_r))

    # Skirt: a ring of fine ridges, sloping outwards, so each ridge catches light on
    # the side facing the lamp. 60 ridges is what a typical 1/4-inch-shaft knob has.
    ridges = 60
    ridge = np.cos(theta * ridges)
    ridge_shape = np.sign(ridge) * np.abs(ridge) ** 0.6
    ring_t = np.clip((r - cap_r) / (skirt_r - cap_r), 0, 1)
    skirt_v = (26 + 20 * facing + 9 * ridge_shape * (0.6 + 0.4 * np.abs(facing))
               - 8 * ring_t ** 2)
    # A faint lip highlight along the very edge of the skirt.
    skirt_v += 16 * np.exp(-((r - skirt_r + 1.6 * scale) / (1.1 * scale)) ** 2) * np.clip(facing + 0.2, 0, 1)
    skirt = np.stack([skirt_v, skirt_v, skirt_v + 2], axis=-1)
    over(canvas, skirt, body)

    # Step between skirt and cap: a dark groove, then a rounded bevel onto the cap.
    groove = np.exp(-((r - cap_r - 1.5 * scale) / (1.3 * scale)) ** 2)
    shade(canvas, -0.6, groove * body)

    cap = cover(sd_circle(xs, ys, cx, cy, cap_r))
    # Satin black top: a wide soft sheen that turns with the light (brushed finish
    # catches light in a bow-tie pattern) plus a gentle falloff towards the rim.
    sheen = np.cos(2 * (theta - np.arctan2(LIGHT[1], LIGHT[0]) - np.pi / 2))
    radial = r / cap_r
    cap_v = 21 + 14 * sheen * smoothstep(0.1, 0.95, radial) + 7 * (1 - radial ** 2)
    bevel = np.exp(-((r - cap_r + 3.0 * scale) / (2.6 * scale)) ** 2)
    cap_v += 85 * bevel * np.clip(facing, 0, 1) ** 1.5 - 12 * bevel * np.clip(-facing, 0, 1)
    capc = np.stack([cap_v, cap_v, cap_v + 2.5], axis=-1)
    over(canvas, capc, cap)
    # Concentric machining rings, barely there.
    rings = 0.5 + 0.5 * np.cos(r / (1.7 * scale) * 2 * np.pi)
    shade(canvas, 0.025, rings * cap * smoothstep(0.1, 0.8, radial))
    return body


def draw_led(canvas, xs, ys, lit):
    cx, cy = LED_CENTRE
    dx, dy = xs - cx, ys - cy
    r = np.hypot(dx, dy)
    near = (np.abs(dx) < 90) & (np.abs(dy) < 90)
    facing = (dx * LIGHT[0] + dy * LIGHT[1]) / (r + 1e-9)

    # Chrome bezel with its shadow.
    shadow = blur(cover(sd_circle(xs, ys, cx + 1.5, cy + 2.5, LED_BEZEL_R)), 2.2)
    shade(canvas, -0.5, shadow * near)
    bezel = cover(sd_circle(xs, ys, cx, cy, LED_BEZEL_R))
    t = np.clip((r - LED_R) / (LED_BEZEL_R - LED_R), 0, 1)
    bez_v = 150 + 80 * facing * np.sin(t * np.pi) + 30 * (1 - t)
    over(canvas, np.stack([bez_v, bez_v, bez_v + 5], axis=-1), bezel)
    shade(canvas, -0.7, np.exp(-((r - LED_R - 0.6) / 0.9) ** 2) * bezel)

    lens = cover(sd_circle(xs, ys, cx, cy, LED_R))
    q = np.clip(r / LED_R, 0, 1)
    if lit:
        core = np.exp(-(q / 0.55) ** 2)
        red = np.stack([225 + 30 * core, 30 + 170 * core ** 2, 22 + 150 * core ** 2], axis=-1)
        over(canvas, red, lens)
        # Glow spilling onto the enclosure: red light added, strongest near the lens.
        glow = np.exp(-(r / 16.0) ** 2) * 0.8 + np.exp(-(r / 40.0) ** 2) * 0.4 + np.exp(-(r / 75.0) ** 2) * 0.12
        glow *= (1 - lens) * near
        canvas += glow[..., None] * np.array([120.0, 18.0, 12.0])
        np.clip(canvas, 0, 255, out=canvas)
    else:
        dark = np.stack([70 - 25 * q, 18 - 6 * q, 18 - 6 * q], axis=-1)
        over(canvas, dark, lens)
    # Glint on the domed lens.
    hl = np.exp(-(((dx + 3.2) / 3.0) ** 2 + ((dy + 3.6) / 2.2) ** 2))
    shade(canvas, 0.75 if not lit else 0.55, hl * lens)


def draw_panel(canvas, xs, ys):
    x0, y0, x1, y1 = PANEL
    radius = 14.0
    d = sd_round_rect(xs, ys, x0, y0, x1, y1, radius)
    # The panel is a recessed window: shadow falls on its upper left inner edge.
    inside = cover(d)
    t = (ys - y0) / (y1 - y0)
    base = 34 - 8 * t
    colour = np.stack([base - 2, base + 3, base + 8], axis=-1)
    over(canvas, colour, inside)
    inner_shadow = blur(cover(-sd_round_rect(xs, ys, x0 + 3, y0 + 4, x1 + 3, y1 + 4, radius)), 3.5) * inside
    shade(canvas, -0.55, inner_shadow)
    # Lip around the window: light on the lower right (it faces the lamp from below it).
    lip = np.exp(-((d - 1.2) / 1.1) ** 2)
    gy, gx = np.gradient(d)
    norm = np.hypot(gx, gy) + 1e-9
    facing = (gx / norm) * LIGHT[0] + (gy / norm) * LIGHT[1]
    shade(canvas, 0.5, lip * np.clip(-facing, 0, 1))
    shade(canvas, -0.35, lip * np.clip(facing, 0, 1))

    # Printed double frame inside the window.
    for inset, width, alpha in ((12.0, 1.6, 0.75), (17.0, 0.9, 0.45)):
        f = np.abs(sd_round_rect(xs, ys, x0 + inset, y0 + inset, x1 - inset, y1 - inset, radius - 4)) - width / 2
        over(canvas, (196, 202, 206), cover(f) * alpha)


def draw_lettering(canvas):
    ink = (44, 45, 48)
    # Knob legends, printed on the enclosure below each knob.
    legend = font("DejaVuSans-Bold.ttf", 21)
    for (cx, cy), word in zip(KNOB_CENTRES, ("SPEED", "DEPTH")):
        print_text(canvas, word, legend, cx, cy + KNOB_SKIRT_R + 31, ink, tracking=3.5)

    # Model lettering in the panel window.
    x0, y0, x1, y1 = PANEL
    mid = (x0 + x1) / 2
    cream = (236, 232, 222)
    print_text(canvas, "QUORVEL", font("DejaVuSans-Bold.ttf", 74), mid, y0 + 132, cream, tracking=9.0)
    # A thin rule with a sine wave in the middle: the swept delay that makes a chorus.
    accent = (124, 196, 205)
    print_text(canvas, "analog chorus", font("DejaVuSerif-Italic.ttf", 31), mid, y0 + 232, accent, tracking=1.5)
    print_text(canvas, "STEREO  \u00b7  TWO OUTPUTS", font("DejaVuSansCondensed.ttf", 13), mid, y0 + 283,
               (165, 172, 178), tracking=2.2)

    # Jack legends on the enclosure beside the panel window, where the jacks sit on the sides.
    jack = font("DejaVuSansCondensed-Bold.ttf", 15)
    jy = (y0 + y1) / 2
    print_text(canvas, "OUTPUT", jack, (ENCLOSURE[0] + x0) / 2 + 1, jy, ink, tracking=2.5, rotate=90)
    print_text(canvas, "INPUT", jack, (x1 + ENCLOSURE[2]) / 2 - 1, jy, ink, tracking=2.5, rotate=270)


def draw_wave_rule(canvas, xs, ys):
    x0, y0, x1, y1 = PANEL
    mid = (x0 + x1) / 2
    yline = y0 + 186
    colour = (124, 196, 205)
    # Two straight rules and a short sine between them, all one stroke width.
    half_gap = 46
    for a, b in ((x0 + 62, mid - half_gap), (mid + half_gap, x1 - 62)):
        dseg = np.maximum(np.abs(ys - yline) - 0.8, np.maximum(a - xs, xs - b))
        over(canvas, colour, cover(dseg) * 0.8)
    span = (xs > mid - half_gap - 1) & (xs < mid + half_gap + 1)
    phase = (xs - (mid - half_gap)) / (2 * half_gap) * 2 * np.pi * 1.5
    wave_y = yline - 7.0 * np.sin(phase)
    slope = np.abs(np.cos(phase)) * 7.0 * 2 * np.pi * 1.5 / (2 * half_gap)
    dist = np.abs(ys - wave_y) / np.sqrt(1 + slope ** 2) - 0.9
    over(canvas, colour, cover(dist) * span * 0.9)


def draw_footswitch(canvas, xs, ys):
    cx, cy = FOOTSWITCH_CENTRE
    h = SWITCH_HALF
    x0, y0, x1, y1 = cx - h, cy - h, cx + h, cy + h
    rx, ry, rw, rh = FOOTSWITCH_PRESS_REGION
    region = (xs > rx) & (xs < rx + rw) & (ys > ry) & (ys < ry + rh)

    # Everything the switch throws onto the enclosure stays inside the press region,
    # so it moves with the switch when the editor draws it pressed.
    cast = blur(cover(sd_round_rect(xs, ys, x0 + 3, y0 + 6, x1 + 4, y1 + 6, 20)), 4.5)
    fade = (smoothstep(ry, ry + 4, ys) * smoothstep(ry + rh, ry + rh - 4, ys)
            * smoothstep(rx, rx + 4, xs) * smoothstep(rx + rw, rx + rw - 4, xs))
    shade(canvas, -0.5, cast * region * fade)

    # Metal housing: a slightly larger rounded square in brushed steel.
    dh = sd_round_rect(xs, ys, x0, y0, x1, y1, 20)
    housing = cover(dh)
    t = (ys - y0) / (y1 - y0)
    # Brushed grain: noise smeared sideways with a 14-pixel running mean.
    brushed = np.random.default_rng(7).normal(0, 1, xs.shape)
    brushed = np.cumsum(brushed, axis=1)
    brushed = (brushed - np.roll(brushed, 14, axis=1)) / np.sqrt(14)
    steel = 168 - 34 * t + 2.2 * brushed
    over(canvas, np.stack([steel, steel + 1, steel + 4], axis=-1), housing)
    gy, gx = np.gradient(dh)
    norm = np.hypot(gx, gy) + 1e-9
    facing = (gx / norm) * LIGHT[0] + (gy / norm) * LIGHT[1]
    edge = np.exp(-((dh + 2.0) / 1.8) ** 2) * housing
    shade(canvas, 0.6, edge * np.clip(facing, 0, 1))
    shade(canvas, -0.45, edge * np.clip(-facing, 0, 1))

    # Black rubber pad, inset, with horizontal ribs for grip.
    pi = 15.0
    dp = sd_round_rect(xs, ys, x0 + pi, y0 + pi, x1 - pi, y1 - pi, 12)
    pad = cover(dp)
    shade(canvas, -0.6, np.exp(-((dp - 1.0) / 1.4) ** 2) * housing)
    tp = (ys - (y0 + pi)) / (y1 - y0 - 2 * pi)
    rib_period = 11.0
    ph = ((ys - (y0 + pi)) % rib_period) / rib_period
    # Each rib is rounded: light on its upper flank, shade on its lower one.
    rib = np.sin(ph * 2 * np.pi)
    rib_mask = smoothstep(0, 6, -dp)
    pad_v = 30 - 8 * tp + 12 * rib * rib_mask * 0.9 + 7 * (1 - smoothstep(0.0, 0.5, tp)) * 0.5
    over(canvas, np.stack([pad_v, pad_v, pad_v + 2], axis=-1), pad)
    pad_edge = np.exp(-((dp + 2.2) / 1.6) ** 2) * pad
    shade(canvas, 0.25, pad_edge * np.clip(facing, 0, 1))


def draw_logo(canvas, xs, ys):
    ink = (52, 53, 57)
    cy = 1040.0
    word = text_mask("HALVANE", font("DejaVuSans-Bold.ttf", 30), tracking=7.0)
    mark_r = 15.0
    gap = 14.0
    total = 2 * mark_r + gap + word.shape[1]
    left = FACE_W / 2 - total / 2
    mcx = left + mark_r
    # The mark: a ring with its left half filled, the half-moon the name comes from.
    ring = np.abs(sd_circle(xs, ys, mcx, cy, mark_r - 1.4)) - 1.6
    over(canvas, ink, cover(ring))
    half = np.maximum(sd_circle(xs, ys, mcx, cy, mark_r - 5.0), xs - mcx)
    over(canvas, ink, cover(half))
    over(canvas, ink, place(word, canvas.shape, left + 2 * mark_r + gap + word.shape[1] / 2, cy))


# ----------------------------------------------------------------------------

def draw_face(lit):
    xs, ys = grid(FACE_W, FACE_H)
    canvas = np.empty((FACE_H, FACE_W, 3))
    canvas[...] = BACKDROP
    rng = np.random.default_rng(20261213)
    draw_enclosure(canvas, xs, ys, rng)
    for (sx, sy), ang in zip(((38, 38), (568, 38), (38, 1054), (568, 1054)), (0.35, 1.1, 0.8, 0.1)):
        draw_screw(canvas, xs, ys, sx, sy, ang)
    draw_panel(canvas, xs, ys)
    draw_wave_rule(canvas, xs, ys)
    draw_lettering(canvas)
    draw_footswitch(canvas, xs, ys)
    draw_logo(canvas, xs, ys)
    for cx, cy in KNOB_CENTRES:
        draw_knob(canvas, xs, ys, cx, cy)
    draw_led(canvas, xs, ys, lit)
    return canvas


def draw_isolated_knob():
    size = 400
    xs, ys = grid(size, size)
    canvas = np.zeros((size, size, 3))       # knob colour premultiplied by its coverage
    shadow = np.zeros((size, size))
    scale = 2.05
    c = size / 2 - 8                          # leaves room for the shadow below and right
    body = draw_knob(canvas, xs, ys, c, c, scale=scale, on_transparent=shadow)
    # Pointer mark at 12 o'clock, on the same radii the editor uses for its pointer line.
    r_knob = 88 * scale
    seg = np.maximum(np.abs(xs - c) - 0.035 * r_knob, np.maximum((c - 0.58 * r_knob) - ys, ys - (c - 0.30 * r_knob)))
    over(canvas, (242, 238, 230), cover(seg))
    alpha = body + shadow * (1 - body)
    rgb = np.where(alpha[..., None] > 1e-6, canvas / np.maximum(alpha, 1e-6)[..., None], 0)
    return np.concatenate([rgb, alpha[..., None] * 255], axis=-1)


def save_rgb(canvas, path):
    img = Image.fromarray(np.clip(np.rint(canvas), 0, 255).astype(np.uint8), mode="RGB")
    img.save(path, optimize=True)


def save_rgba(rgba, path):
    img = Image.fromarray(np.clip(np.rint(rgba), 0, 255).astype(np.uint8), mode="RGBA")
    img.save(path, optimize=True)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources")
    os.makedirs(out, exist_ok=True)
    on = draw_face(lit=True)
    off = draw_face(lit=False)
    save_rgb(on, os.path.join(out, "PedalBackground.png"))
    save_rgb(off, os.path.join(out, "PedalBackgroundOff.png"))
    save_rgba(draw_isolated_knob(), os.path.join(out, "KnobIsolated.png"))
    for name in ("PedalBackground.png", "PedalBackgroundOff.png", "KnobIsolated.png"):
        p = os.path.join(out, name)
        print("%-24s %7d bytes" % (name, os.path.getsize(p)))


if __name__ == "__main__":
    main()
