#!/usr/bin/env python3
"""Writes core/curves_data.inc, the look's tone curves as compiled-in constant data.

Each free-form curve is fixed at every 16th entry and at the last. The entries in
between come from a monotone cubic (Fritsch-Carlson PCHIP) through those levels,
rounded to whole levels. Where a curve must hold a flat run at an end, two extra knots
pin it: the last entry of the run and the first level past it, so the run ends exactly
where it should and the cubic cannot stretch or shorten it. A monotone cubic through
non-decreasing knots is non-decreasing, and rounding keeps that, so every curve read by
the look is non-decreasing and passes through its knots exactly.

The rule-defined curves are computed from their rules in exact rational arithmetic.

Usage: tools/gen_curves.py [--check] [output path]
  (default path: core/curves_data.inc beside this tool; --check compares instead of writing
  and fails when the checked-in data no longer matches this tool)
Standard library only.
"""

import math
import os
import sys
from fractions import Fraction

SAMPLE_AT = list(range(0, 256, 16)) + [255]

# Levels at SAMPLE_AT.
YELLOWLENS = {
    "red":   [0, 18, 37, 55, 72, 91, 107, 123, 139, 155, 170, 183, 196, 208, 220, 230, 240],
    "green": [0, 17, 34, 51, 68, 86, 102, 118, 133, 149, 163, 178, 190, 203, 216, 227, 237],
    "blue":  [35, 45, 55, 64, 75, 86, 96, 106, 116, 127, 137, 148, 159, 169, 179, 190, 201],
}

ZUIKO = {
    "red":   [6, 22, 38, 55, 71, 88, 104, 121, 138, 154, 169, 183, 197, 209, 221, 233, 243],
    "green": [9, 24, 40, 57, 74, 91, 108, 125, 141, 156, 170, 184, 197, 210, 222, 234, 246],
    "blue":  [7, 24, 40, 57, 72, 88, 102, 117, 131, 145, 158, 172, 184, 197, 209, 221, 232],
}

EXPIRED_FILM = {
    "red":   [62, 76, 88, 101, 113, 124, 135, 145, 155, 163, 171, 179, 186, 193, 199, 205, 210],
    "green": [32, 42, 52, 63, 75, 88, 102, 117, 132, 150, 168, 184, 200, 214, 224, 233, 240],
    "blue":  [55, 64, 73, 81, 91, 99, 108, 118, 127, 136, 144, 153, 162, 172, 181, 190, 198],
}

BRIGHTEN = [0, 27, 54, 80, 105, 129, 152, 174, 193, 210, 225, 238, 247, 253, 255, 255, 255]
DARKEN = [0, 8, 16, 24, 33, 42, 52, 63, 74, 87, 101, 116, 133, 151, 171, 192, 213]

# Cross-process curves by row; a list of levels is a sampled curve, a function of the
# entry index is a rule.
def rounded(q):
    """Nearest integer of an exact rational; the rules never produce a half."""
    assert q.denominator != 2, q
    return math.floor(q + Fraction(1, 2))


def limited(n):
    return max(0, min(255, n))


XP_RULES = {
    ("Type4", "blue"): lambda i: rounded(20 + Fraction(215 * i, 255)),
    ("Type5", "red"): lambda i: rounded(21 + Fraction(208 * i, 255)),
    ("Type5", "green"): lambda i: limited(rounded(Fraction((i - 3) * 255, 249))),
    ("Type5", "blue"): lambda i: limited(rounded(Fraction((i - 41) * 255, 181))),
    ("BW", "red"): lambda i: i,
    ("BW", "green"): lambda i: i,
    ("BW", "blue"): lambda i: i,
}

XP_SAMPLES = {
    ("Type1", "red"):   [23, 32, 43, 54, 67, 82, 98, 114, 130, 146, 162, 177, 192, 207, 223, 239, 255],
    ("Type1", "green"): [23, 40, 56, 75, 93, 113, 132, 151, 169, 184, 199, 212, 224, 234, 242, 249, 255],
    ("Type1", "blue"):  [63, 81, 98, 113, 127, 139, 151, 161, 170, 180, 188, 196, 204, 212, 220, 228, 236],
    ("Type2", "red"):   [23, 28, 34, 43, 56, 73, 93, 114, 137, 160, 183, 206, 229, 251, 255, 255, 255],
    ("Type2", "green"): [23, 34, 47, 60, 77, 97, 117, 137, 158, 176, 194, 209, 223, 234, 243, 249, 255],
    ("Type2", "blue"):  [47, 62, 77, 92, 106, 119, 132, 144, 157, 168, 179, 190, 201, 211, 221, 231, 240],
    ("Type3", "red"):   [0, 1, 4, 7, 10, 16, 24, 35, 50, 70, 95, 124, 154, 185, 213, 235, 255],
    ("Type3", "green"): [0, 12, 25, 39, 55, 71, 90, 107, 126, 143, 160, 176, 190, 203, 214, 226, 235],
    ("Type3", "blue"):  [0, 12, 25, 39, 53, 69, 85, 101, 116, 130, 143, 154, 166, 176, 185, 195, 202],
    ("Type4", "red"):   [0, 4, 9, 17, 28, 43, 61, 82, 106, 132, 160, 189, 219, 249, 255, 255, 255],
    ("Type4", "green"): [0, 9, 20, 32, 47, 65, 85, 106, 129, 151, 173, 193, 211, 226, 238, 247, 255],
    ("E6C41", "red"):   [0, 0, 0, 2, 5, 12, 23, 45, 79, 120, 159, 191, 216, 233, 243, 250, 255],
    ("E6C41", "green"): [0, 6, 14, 27, 47, 69, 96, 124, 150, 175, 197, 214, 228, 238, 245, 250, 255],
    ("E6C41", "blue"):  [0, 17, 47, 79, 104, 122, 133, 142, 149, 157, 166, 179, 193, 209, 226, 242, 255],
}
VINTAGE = [51, 52, 54, 57, 62, 70, 84, 103, 128, 154, 172, 185, 194, 199, 202, 203, 204]

# Flat runs at the ends, as extra knots (entry, level): the run's last entry and the
# first entry past it.
PINS = {
    "brighten": [(212, 254), (213, 255)],
    "darken": [(1, 0), (2, 1)],
    ("Type1", "red"): [(1, 23), (2, 24)],
    ("Type2", "red"): [(2, 23), (3, 24), (210, 254), (211, 255)],
    ("Type3", "red"): [(3, 0), (4, 1)],
    ("Type4", "red"): [(2, 0), (3, 1), (210, 254), (211, 255)],
    ("E6C41", "red"): [(32, 0), (33, 1), (252, 254), (253, 255)],
    "Vintage": [(5, 51), (6, 52), (249, 203), (250, 204)],
}

XP_ORDER = ["Type1", "Type2", "Type3", "Type4", "Type5", "E6C41", "BW", "Vintage"]
CHANNELS = ["red", "green", "blue"]


def _end_slope(h0, h1, m0, m1):
    """One-sided three-point slope at an end, kept shape-preserving."""
    d = ((2 * h0 + h1) * m0 - h0 * m1) / (h0 + h1)
    if d * m0 <= 0:
        return 0.0
    if m0 * m1 <= 0 and abs(d) > abs(3 * m0):
        return 3 * m0
    return d


def pchip(knots):
    """The 256 levels of the monotone cubic through (entry, level) knots, rounded."""
    knots = sorted(set(knots))
    xs = [float(x) for x, _ in knots]
    ys = [float(y) for _, y in knots]
    assert xs[0] == 0 and xs[-1] == 255 and len(set(xs)) == len(xs), knots
    n = len(xs)
    h = [xs[k + 1] - xs[k] for k in range(n - 1)]
    m = [(ys[k + 1] - ys[k]) / h[k] for k in range(n - 1)]
    d = [0.0] * n
    for k in range(1, n - 1):
        if m[k - 1] * m[k] > 0:
            w1 = 2 * h[k] + h[k - 1]
            w2 = h[k] + 2 * h[k - 1]
            d[k] = (w1 + w2) / (w1 / m[k - 1] + w2 / m[k])
    d[0] = _end_slope(h[0], h[1], m[0], m[1])
    d[-1] = _end_slope(h[-1], h[-2], m[-1], m[-2])

    levels = []
    k = 0
    for i in range(256):
        while k < n - 2 and i > xs[k + 1]:
            k += 1
        t = (i - xs[k]) / h[k]
        h00 = (1 + 2 * t) * (1 - t) ** 2
        h10 = t * (1 - t) ** 2
        h01 = t * t * (3 - 2 * t)
        h11 = t * t * (t - 1)
        v = h00 * ys[k] + h10 * h[k] * d[k] + h01 * ys[k + 1] + h11 * h[k] * d[k + 1]
        levels.append(limited(math.floor(v + 0.5)))
    for x, y in knots:
        assert levels[int(x)] == y, (x, y)
    return levels


def sampled(levels, pins=()):
    return pchip(list(zip(SAMPLE_AT, levels)) + list(pins))


def identity():
    return list(range(256))


def pack(r, g, b):
    return [rr | (gg << 8) | (bb << 16) for rr, gg, bb in zip(r, g, b)]


def grey(curve):
    return pack(curve, curve, curve)


def build():
    yellowlens = [sampled(YELLOWLENS[c]) for c in CHANNELS]

    # Rows 0, 5, 6 and 7 are read by nothing; they hold the identity.
    lens = [grey(identity()) for _ in range(8)]
    lens[1] = grey(sampled(BRIGHTEN, PINS["brighten"]))
    lens[2] = pack(*[sampled(ZUIKO[c]) for c in CHANNELS])
    lens[3] = grey(sampled(DARKEN, PINS["darken"]))
    lens[4] = pack(*[sampled(EXPIRED_FILM[c]) for c in CHANNELS])

    xp = []
    for name in XP_ORDER:
        if name == "Vintage":
            xp.append(grey(sampled(VINTAGE, PINS["Vintage"])))
            continue
        fields = []
        for c in CHANNELS:
            rule = XP_RULES.get((name, c))
            if rule is not None:
                fields.append([rule(i) for i in range(256)])
            else:
                fields.append(sampled(XP_SAMPLES[(name, c)], PINS.get((name, c), ())))
        xp.append(pack(*fields))

    for row in lens[1:5] + xp:
        for shift in (0, 8, 16):
            field = [(e >> shift) & 0xFF for e in row]
            assert all(a <= b for a, b in zip(field, field[1:]))
    return yellowlens, lens, xp


def emit(name, rows, hexadecimal):
    fmt = (lambda v: "0x%06X" % v) if hexadecimal else str
    per_line = 8 if hexadecimal else 16
    out = ["inline constexpr int32_t %s[%d][256] = {" % (name, len(rows))]
    for row in rows:
        out.append("    {")
        for start in range(0, 256, per_line):
            out.append("        " + ", ".join(fmt(v) for v in row[start:start + per_line]) + ",")
        out.append("    },")
    out.append("};")
    return "\n".join(out)


def main():
    args = sys.argv[1:]
    check = "--check" in args
    args = [a for a in args if a != "--check"]
    here = os.path.dirname(os.path.abspath(__file__))
    path = args[0] if args else os.path.join(here, "..", "core", "curves_data.inc")
    yellowlens, lens, xp = build()
    text = "\n\n".join([
        "// Generated by tools/gen_curves.py. Do not edit; change the tool and run it again.\n"
        "// Packed entries are 0x00BBGGRR.",
        emit("yellowlens", yellowlens, False),
        emit("lens", lens, True),
        emit("xp", xp, True),
    ]) + "\n"
    if check:
        with open(path, encoding="ascii", newline="") as f:
            if f.read() != text:
                sys.exit("%s does not match tools/gen_curves.py; run the tool" % path)
        return
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write(text)


if __name__ == "__main__":
    main()
