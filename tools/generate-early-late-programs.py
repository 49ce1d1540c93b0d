#!/usr/bin/env python3
"""Writes source/reverb/EarlyLateProgramBlocksGenerated.cpp: the nineteen program blocks of the
early-late reverb (98 values each, in block order).

Blocks 17, 9 and 0 (programs 0, 6 and 10) are the design's own rows and are reproduced exactly. The
other sixteen follow fixed rules from each program's room size, with small offsets from a fixed
integer hash, so the output is the same on every run: lengths grow geometrically within a program,
decay factors and levels follow the room size, and no generated program uses the swirl, the
resonators or the bloom, so each is a plain room or hall. The script checks every value against
the range of its entry.

Run from the repository root:  python3 tools/generate-early-late-programs.py
"""

import os
import sys

OUTPUT = os.path.join("source", "reverb", "EarlyLateProgramBlocksGenerated.cpp")

# Program -> block, as the reverb maps them.
PROGRAM_BLOCK = [17, 18, 10, 12, 5, 1, 9, 7, 14, 3, 0, 11, 6, 15, 2, 16, 8, 4, 13]

PINNED = {
    0: [73.1, 79.7, 87.1, 96.7, 107.3, 119.3, 132.7, 148.3,
        4.7, 8.3, 12.9, 16.1, 19.7, 23.3, 27.1, 31.7, 3.1, 6.7, 9.9, 12.7, 15.1, 17.9, 20.9, 24.1,
        2.3, 4.9, 7.1, 9.7, 11.9, 14.3, 16.7, 19.1, 1.7, 3.7, 5.3, 7.3, 9.1, 10.9, 12.7, 14.9,
        0.34, 3.2, 1, 1, 0, 1, 1, 1, 1, 0, 0, 0, 1, 1, 0, 22000, 10, 0, 0, 400, 0, 0, 0, 1, 20, 20000, 0, 0]
       + [0] * 25 + [0.995, 220, 330, 440, 660],
    6: [34.7, 39.1, 44.3, 50.3, 57.1, 64.9, 73.7, 83.9,
        2.3, 3.7, 5.3, 7.1, 9.1, 11.3, 13.7, 16.3, 1.7, 2.9, 4.1, 5.5, 7.1, 8.9, 10.9, 13.1,
        1.3, 2.1, 3.1, 4.1, 5.3, 6.7, 8.1, 9.7, 1, 1.7, 2.5, 3.3, 4.3, 5.3, 6.5, 7.9,
        0.39, 2.9, 0.36, 1.08, -0.16, 0.54, 0.52, 0.9, 0.72, 1, 115, 260, 1, 1, 0, 22000, 10, 0, 0, 400,
        0, 0, 0, 1, 20, 20000, 0, 0]
       + [0] * 25 + [0.995, 220, 330, 440, 660],
    10: [9.7, 11.3, 13.1, 15.7, 18.7, 22.1, 26.3, 31.1,
         0.9, 1.3, 1.9, 2.7, 3.7, 4.9, 6.3, 7.9, 0.7, 1.1, 1.5, 2.1, 2.9, 3.7, 4.7, 5.9,
         0.5, 0.8, 1.2, 1.7, 2.3, 3, 3.8, 4.7, 0.4, 0.6, 0.9, 1.3, 1.8, 2.3, 2.9, 3.6,
         0.42, 2.35, 0.72, 0.62, -0.31, 0.52, 0.34, 1.18, 0.24, 0, 0, 0, 0.34, 0.39, 0, 1450, 28, 0.055, 0,
         400, 0.32, 0.72, 0.18, 1, 110, 1700, 0.14, 0.28,
         3.1, 4.7, 6.2, 8.9, 12.7, 17.3, 23.9, 31.1,
         0.42, 0.54, 0.38, 0.48, 0.34, 0.43, 0.29, 0.35,
         -0.31, 0.29, -0.53, 0.49, -0.17, 0.14, -0.68, 0.62,
         0.84, 0.9974, 397, 481, 593, 739],
}

# Longest late line in ms of each generated program: its room size, from small room to large hall.
LATE_MAX_MS = {1: 96.1, 2: 118.3, 3: 58.7, 4: 176.9, 5: 36.1, 7: 252.7, 8: 196.3, 9: 104.9,
               11: 228.1, 12: 184.7, 13: 22.3, 14: 281.9, 15: 266.3, 16: 68.9, 17: 34.3, 18: 52.1}

# Programs with a gentle ducker (a room that clears for each new attack).
DUCKED = {9: (0.3, 900), 17: (0.22, 700)}

# Range of each entry over the nineteen blocks: (first, last, low, high).
RANGES = [(0, 7, 4.7, 281.9), (8, 39, 0.18, 55.9), (40, 40, 0.27, 0.47), (41, 41, 2.15, 3.45),
          (42, 42, 0.18, 1.72), (43, 43, 0.045, 1.34), (44, 44, -0.49, 0.43), (45, 45, 0, 2.16),
          (46, 46, 0.09, 1.72), (47, 47, 0.34, 1.78), (48, 48, 0.16, 1.46), (49, 49, 0, 1),
          (50, 50, 0, 115), (51, 51, 0, 260), (52, 52, 0.07, 1), (53, 53, 0.14, 1), (54, 54, 0, 118),
          (55, 55, 560, 22000), (56, 56, 10, 1150), (57, 57, 0, 0.145), (58, 58, 0, 0.91),
          (59, 59, 400, 1850), (60, 60, 0, 1), (61, 61, 0, 0.81), (62, 62, 0, 0.91), (63, 63, 1, 1),
          (64, 64, 20, 2450), (65, 65, 430, 21000), (66, 66, 0, 0.24), (67, 67, 0, 1.35),
          (68, 75, 0, 1489), (76, 83, 0, 0.88), (84, 91, -1, 1), (92, 92, 0, 0.92),
          (93, 93, 0.995, 0.99905), (94, 97, 163, 3671)]


def hash01(program, entry):
    """A fixed integer hash of (program, entry) as a number in [0, 1)."""
    x = (program * 0x9E3779B1 + entry * 0x85EBCA77 + 0x27D4EB2F) & 0xFFFFFFFF
    x ^= x >> 15
    x = (x * 0x2C1B3C6D) & 0xFFFFFFFF
    x ^= x >> 12
    x = (x * 0x297A2D39) & 0xFFFFFFFF
    x ^= x >> 15
    return x / 4294967296.0


def jitter(program, entry, amount):
    """A signed offset of at most amount."""
    return (2.0 * hash01(program, entry) - 1.0) * amount


def odd_tenth(v, minimum):
    """Rounded to a tenth that ends in 1, 3, 7 or 9, so lengths share few common factors."""
    t = int(round(v * 10))
    while t % 10 not in (1, 3, 7, 9):
        t += 1
    return max(t / 10.0, minimum)


def spread(program, entry, low, high, count, shape):
    """count increasing lengths from low to high: geometric (shape 1) or linear (shape 0)."""
    out = []
    for i in range(count):
        u = i / (count - 1)
        g = low * (high / low) ** u
        lin = low + (high - low) * u
        v = shape * g + (1 - shape) * lin
        if 0 < i < count - 1:
            v *= 1.0 + jitter(program, entry + i, 0.025)
        out.append(v)
    return out


def generate(p):
    late_max = LATE_MAX_MS[p]
    # 0 for the smallest room, 1 for the largest hall.
    r = (late_max - 22.3) / (281.9 - 22.3)
    b = [0.0] * 98

    late_min = late_max * (0.3 + 0.2 * r)
    late = spread(p, 0, late_min, late_max, 8, 1.0)
    late = [odd_tenth(v, 4.7) for v in late]
    late[-1] = late_max
    b[0:8] = late

    stage_max = min(0.215 * late_max * (1.0 + jitter(p, 10, 0.05)), 55.9)
    for s, f in enumerate([1.0, 0.76, 0.6, 0.47]):
        top = stage_max * f
        lines = spread(p, 20 + 8 * s, top * 0.15, top, 8, 0.3)
        lines = [round(max(v, 0.18), 1 if v >= 1 else 2) for v in lines]
        for i in range(1, 8):
            if lines[i] <= lines[i - 1]:
                lines[i] = round(lines[i - 1] + 0.1, 2)
        b[8 + 8 * s: 16 + 8 * s] = lines

    b[40] = round(0.33 + 0.08 * hash01(p, 40), 2)
    b[41] = round(2.45 + 0.8 * r + jitter(p, 41, 0.08), 2)
    b[42] = round(1.0 - 0.3 * r + jitter(p, 42, 0.1), 2)
    b[43] = round(0.7 + 0.4 * r + jitter(p, 43, 0.08), 2)
    b[44] = round(jitter(p, 44, 0.3), 2)
    b[45] = round(0.55 + 0.55 * r + jitter(p, 45, 0.1), 2)
    b[46] = round(0.4 + 0.7 * r + jitter(p, 46, 0.05), 2)
    b[47] = round(1.05 + 0.15 * r + jitter(p, 47, 0.08), 2)
    b[48] = round(0.62 + 0.25 * r + jitter(p, 48, 0.08), 2)
    b[49], b[50], b[51] = 0, 0, 0
    b[52] = round(0.7 + 0.3 * hash01(p, 52), 2)
    b[53] = round(0.55 + 0.45 * hash01(p, 53), 2)
    b[54] = round(max(0.0, 22.0 * r - 3.0 + jitter(p, 54, 2.0)), 1)
    b[55] = float(int(round((9000 + 13000 * min(1.0, r + 0.3 * hash01(p, 55))) / 100.0) * 100))
    b[56] = float(int(round(10 + 50 * hash01(p, 56))))
    b[57] = round(0.03 * hash01(p, 57), 3)
    b[58], b[59] = DUCKED.get(p, (0, 400))
    b[60:68] = [0, 0, 0, 1, 20, 20000, 0, 0]
    b[68:92] = [0] * 24
    b[92:98] = [0, 0.995, 220, 330, 440, 660]
    return b


def build():
    blocks = [None] * 19
    for p in range(19):
        values = PINNED[p] if p in PINNED else generate(p)
        assert len(values) == 98, (p, len(values))
        blocks[PROGRAM_BLOCK[p]] = (p, values)

    for p, values in blocks:
        for first, last, low, high in RANGES:
            for e in range(first, last + 1):
                if not (low <= values[e] <= high):
                    sys.exit("program %d entry %d = %r is outside %r..%r" % (p, e, values[e], low, high))
        if values[0:8] != sorted(values[0:8]):
            sys.exit("program %d: late lines not increasing" % p)
    return blocks


def fmt(v):
    return repr(float(v)) + "f"


def write(blocks):
    lines = ["// Generated by tools/generate-early-late-programs.py from fixed rules and a fixed hash.",
             "// Edit the generator and run it again; do not edit this file by hand.",
             "",
             '#include "reverb/EarlyLateTables.h"',
             "",
             "// clang-format off",
             "namespace zel",
             "{",
             "namespace earlylate",
             "{",
             "// One block per row group, in block order; the program that uses it is noted in front.",
             "// E0..7 late lines, E8..39 diffusion lines, E40..67 gains and voicing, E68..91 swirl taps,",
             "// E92..97 resonators.",
             "const std::array<ProgramBlock, numPrograms> programBlocks { {"]
    for n, (p, v) in enumerate(blocks):
        lines.append("    /* block %d, program %d */ { {" % (n, p))
        for start, end in [(0, 8), (8, 24), (24, 40), (40, 54), (54, 68), (68, 84), (84, 98)]:
            lines.append("        " + ", ".join(fmt(x) for x in v[start:end]) + ",")
        lines.append("    } },")
    lines += ["} };", "} // namespace earlylate", "} // namespace zel", "// clang-format on", ""]
    with open(OUTPUT, "w") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    write(build())
