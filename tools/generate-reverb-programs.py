#!/usr/bin/env python3
"""Writes source/reverb/ReverbProgramTablesGenerated.cpp: the reverb bank's derived-program base and
flag tables and its 256 named programs.

The values follow fixed rules from a fixed integer hash, so the output is the same on every run;
the rows that the bank's design fixes (PINNED_* below) are reproduced exactly, and the script checks
its own output against them and against the ranges the algorithm types expect.

Run from the repository root:  python3 tools/generate-reverb-programs.py
"""

import os
import sys

OUTPUT = os.path.join("source", "reverb", "ReverbProgramTablesGenerated.cpp")

NUM_BASE = 109
NUM_DERIVED = 384
DISTINCT_DERIVED_BASES = 99

PINNED_DERIVED_BASES = {0: 9, 1: 2, 2: 6, 3: 3, 4: 1, 5: 4, 6: 8, 7: 7, 8: 0,
                        155: 86, 156: 50, 231: 95, 232: 92, 255: 108, 256: 34,
                        351: 53, 352: 89, 383: 89}

PINNED_DERIVED_FLAGS = {0: 0x0408, 1: 0x0404, 2: 0x0004, 155: 0x0252, 156: 0x0801,
                        231: 0x1042, 232: 0x1052, 255: 0x1246, 256: 0xE050,
                        351: 0xE058, 352: 0xE050, 383: 0xE052}

PINNED_NAMED = {
    0: [13.94, 0.21, 8820, 0.3, 0.039, 0.78, 0.936, 1.32, 1.1, 0.928, 1, 1.3, 0, 0.86, 1, 0, 0, 0],
    1: [18.19, 0.3136, 10290, 0.3, 0.06, 1.07, 0.988, 1.32, 1.1, 0.954, 1, 1.3, 0, 1, 1, 0, 0, 0],
    64: [38.54, 0.555, 10440, 0.59, 0.065, 0.78, 0.936, 1.1, 1.1, 0.928, 1, 1.3, 0, 0.86, 1, 0, 0, 0],
    128: [0.7462, 0.51, 6660, 0.6, 0.13, 0.78, 0.6084, 1.12, 0.9, 0.8, 1, 2, 0.003, 0.55, 0.3, 0.015, 0.03, 17],
    129: [0.9737, 0.7616, 7770, 0.6, 0.26, 1.07, 0.8112, 1.12, 0.9, 0.8, 1, 2, 0.003, 0.64, 0.41, 0.027, 0.055, 22],
    252: [0.8815, 0.5775, 7335, 0.6, 0.35, 0.78, 0.6084, 1.12, 1.035, 0.87, 1, 2, 0.015, 0.55, 0.72, 0.09, 0.12, 38],
    255: [1.236, 0.9086, 5868, 0.6, 1.4, 0.95, 0.8814, 1.12, 1.035, 0.87, 1, 2, 0.015, 0.82, 1.17, 0.195, 0.255, 53],
}

VARIANTS = ["Close", "Open", "Wide", "Soft"]

# The given Close rows are the base rows of their base names: (category, position) -> record index.
BASE_ROWS = {("Room", 0): 0, ("Tank", 0): 64, ("Classic", 0): 128, ("Character", 7): 252}

ROOM_NAMES = ["Booth", "Dry Studio", "Vocal Room", "Drum Room", "Wood Room", "Stone Room", "Live Room",
              "Piano Room", "Small Chamber", "Vocal Chamber", "Percussion Chamber", "Wood Chamber",
              "Scoring Room", "Gallery", "Soft Chamber", "Open Studio"]
TANK_NAMES = ["Vocal Silk", "Snare Satin", "Brushed Plate", "Clear Foil", "Piano Plate", "Drum Tank",
              "Soft Steel", "Air Plate", "Vocal Hall", "Chamber Tank", "Short Hall", "Wood Hall",
              "Open Hall", "String Hall", "Soft Hall", "Clear Hall"]
CLASSIC = [("Vocal Linen", 0), ("Snare Paper", 1), ("Silver Thread", 9), ("Soft Ribbon", 6),
           ("Compact Concert", 12), ("Amber Chamber", 13), ("Studio Corner", 16), ("Evening Hall", 18),
           ("Small Ensemble", 24), ("Percussion Veil", 26), ("Vocal Distance", 27), ("Quiet Concert", 29),
           ("Still Horizon", 33), ("Rich Linen", 41), ("Wood Stage", 43), ("Evening Stage", 40),
           ("Dialogue Space", 50), ("Scoring Depth", 51), ("Orchestra Air", 53), ("Stone Envelope", 68),
           ("Vocal Envelope", 70), ("Scoring Canvas", 66), ("Piano Veil", 59), ("Natural Distance", 72)]
CHARACTER = [("Distant Arches", 89), ("Obsidian Hall", 90), ("Glass Canopy", 91), ("Suspended Room", 92),
             ("Slow Breathing", 95), ("Liquid Linen", 97), ("Gentle Orbit", 94), ("Magnetic Silk", 107)]

# Variant factors, in the order Close, Open, Wide, Soft. Close is the base name's own row.
P0_FACTOR = [1.0, 18.19 / 13.94, 1.16, 1.236 / 0.8815]
P1_FACTOR = [1.0, 0.3136 / 0.21, 1.28, 0.9086 / 0.5775]
P2_FACTOR = [1.0, 7.0 / 6.0, 1.1, 0.8]
P4_FACTOR_TABLE = [1.0, 0.06 / 0.039, 1.25, 2.0]
P4_FACTOR_NAMED = [1.0, 2.0, 3.0, 4.0]
P5 = [0.78, 1.07, 1.3, 0.95]
P6_TABLE = [0.936, 0.988, 1.006, 0.962]
P6_NAMED = [0.6084, 0.8112, 0.7098, 0.8814]
P9_TABLE = [0.928, 0.954, 0.941, 0.915]
P13_TABLE = [0.86, 1.0, 1.14, 0.93]
P13_NAMED = [0.55, 0.64, 0.73, 0.82]
P14_FACTOR = [1.0, 0.41 / 0.3, 1.5, 1.17 / 0.72]
P15_FACTOR = [1.0, 0.027 / 0.015, 2.0, 0.195 / 0.09]
P16_FACTOR = [1.0, 0.055 / 0.03, 2.0, 0.255 / 0.12]
P17_FACTOR = [1.0, 1.3, 1.2, 1.4]

# Ranges over the records that the table-driven algorithm types read (kind 0, kind 1).
P0_RANGE = {0: (13.94, 147.2), 1: (27.06, 166.75)}
P3_RANGE = {0: (0.3, 0.66), 1: (0.55, 0.72)}
P4_RANGE = (0.039, 0.19)
P10_RANGE = (1.0, 1.6)
P11_RANGE = (1.3, 2.5)


def mix32(x):
    """A 32-bit integer hash with good avalanche."""
    x &= 0xFFFFFFFF
    x ^= x >> 16
    x = (x * 0x7FEB352D) & 0xFFFFFFFF
    x ^= x >> 15
    x = (x * 0x846CA68B) & 0xFFFFFFFF
    x ^= x >> 16
    return x


def unit(*keys):
    """A number in [0, 1) fixed by the keys."""
    h = 0x2545F491
    for k in keys:
        h = mix32(h ^ ((k * 0x9E3779B9) & 0xFFFFFFFF))
    return (h & 0xFFFFFF) / float(1 << 24)


def round_sig(x, digits=4):
    return float("%.*g" % (digits, x))


def round_to(x, step):
    return round_sig(round(x / step) * step, 6)


def nearest_int(x):
    return float(int(x + 0.5))


# ---------------------------------------------------------------------------------------------------
# Derived programs


def derived_bases():
    pinned_values = set(PINNED_DERIVED_BASES.values())
    candidates = sorted((b for b in range(NUM_BASE) if b not in pinned_values), key=lambda b: unit(101, b))
    excluded = set(candidates[: NUM_BASE - DISTINCT_DERIVED_BASES])
    allowed = [b for b in range(NUM_BASE) if b not in excluded]

    # A fixed shuffle of the allowed ids, repeated to fill the table.
    order = list(allowed)
    for i in range(len(order) - 1, 0, -1):
        j = int(unit(102, i) * (i + 1))
        order[i], order[j] = order[j], order[i]

    table = [order[k % len(order)] for k in range(NUM_DERIVED)]
    for k, b in PINNED_DERIVED_BASES.items():
        table[k] = b

    # Pinning may have pushed an id out: put each missing one where a repeated id stood.
    for b in allowed:
        if b in table:
            continue
        for k in range(NUM_DERIVED):
            if k not in PINNED_DERIVED_BASES and table.count(table[k]) > 1:
                table[k] = b
                break

    assert len(set(table)) == DISTINCT_DERIVED_BASES
    assert all(0 <= b < NUM_BASE for b in table)
    return table


# The tone adjustments are bits 0..11; pairs that undo each other (shorter/longer, darker/brighter,
# wider/narrower) never share a mask.
TONE_BITS = 12
EXCLUSIVE_BITS = [(0, 1), (2, 3), (4, 5)]


def pick_bits(k, count):
    bits = []
    attempt = 0
    while len(bits) < count:
        bit = int(unit(201, k, attempt) * TONE_BITS)
        attempt += 1
        if bit in bits or any(bit in pair and other in bits for pair in EXCLUSIVE_BITS for other in pair):
            continue
        bits.append(bit)
    return sum(1 << bit for bit in bits)


def derived_flags():
    table = []
    for k in range(NUM_DERIVED):
        u = unit(202, k)
        if k < 156:
            mask = pick_bits(k, 1 + int(u * 3))
        elif k < 232:
            mask = pick_bits(k, 2 + int(u * 2)) | (0x1000 if unit(203, k) < 1.0 / 3.0 else 0)
        elif k < 256:
            mask = 0x1000 | pick_bits(k, 2 + int(u * 3))
        else:
            mask = 0xE000 | pick_bits(k, 1 + int(u * 3))
        table.append(mask)
    for k, mask in PINNED_DERIVED_FLAGS.items():
        table[k] = mask
    assert all(0 <= m <= 0xFFFF for m in table)
    return table


# ---------------------------------------------------------------------------------------------------
# Named programs


def lerp(lo, hi, t):
    return lo + (hi - lo) * t


def table_records(kind, names):
    """Kinds 0 and 1: rooms grow with their place in the list (with a little spread), so do their
    allpass gains; the rest comes from the hash within the ranges the algorithm types expect."""
    records = []
    lo0, hi0 = P0_RANGE[kind]
    hi0_close = round_sig(hi0 / P0_FACTOR[3])
    lo1, hi1 = (0.18, 0.3) if kind == 0 else (0.45, 0.6)
    lo2, hi2 = (8000, 11000) if kind == 0 else (9000, 12000)
    lo3, hi3 = P3_RANGE[kind]
    hi4_close = P4_RANGE[1] / P4_FACTOR_TABLE[3]
    # The extremes of each range belong to one base name each, so every range is met exactly.
    smallest = 0 if kind == 0 else 1
    for n in range(len(names)):
        t = min(max(n / 15.0 + (unit(301, kind, n) - 0.5) * 0.08, 0.0), 1.0)
        if n == smallest:
            t = 0.0
        if n == 15:
            t = 1.0
        p0 = round_sig(lo0 * (hi0_close / lo0) ** t)
        p1 = round_sig(lerp(lo1, hi1, unit(302, kind, n)))
        p2 = round_to(lerp(lo2, hi2, unit(303, kind, n)), 60)
        p3 = round_to(lerp(lo3, hi3, t), 0.01)
        p4 = round_to(lerp(0.045, hi4_close, unit(304, kind, n)), 0.001)
        if kind == 0 and n == 0:
            p4 = P4_RANGE[0]
        if kind == 0 and n == 14:
            p4 = round_to(hi4_close, 0.001)
        p10 = round_to(lerp(*P10_RANGE, unit(305, kind, n)), 0.05)
        p11 = round_to(lerp(*P11_RANGE, unit(306, kind, n)), 0.1)
        if kind == 0 and n == 9:
            p10 = P10_RANGE[1]
        if kind == 1 and n == 12:
            p11 = P11_RANGE[1]
        if n == 0:
            p10, p11 = P10_RANGE[0], P11_RANGE[0]
        p12 = 0.006 if (n != 0 and unit(307, kind, n) < 0.4) else 0.0
        given = BASE_ROWS.get(("Room" if kind == 0 else "Tank", n))
        if given is not None:
            g = PINNED_NAMED[given]
            p0, p1, p2, p3, p4, p10, p11, p12 = g[0], g[1], g[2], g[3], g[4], g[10], g[11], g[12]
        p7 = 1.32 if kind == 0 else 1.1
        for v in range(4):
            # The largest space's Soft variant is the top of the range.
            size = hi0 if (n == 15 and v == 3) else round_sig(p0 * P0_FACTOR[v])
            records.append((kind, 0, [
                size, round_sig(p1 * P1_FACTOR[v]), nearest_int(p2 * P2_FACTOR[v]), p3,
                round_to(p4 * P4_FACTOR_TABLE[v], 0.001), P5[v], P6_TABLE[v], p7, 1.1, P9_TABLE[v], p10, p11,
                p12, P13_TABLE[v], 1.0, 0.0, 0.0, 0.0]))
    return records


def named_records(category, entries):
    """Kind 2: the row of a base name is its variation; Character programs move more than Classic
    ones."""
    character = category == "Character"
    seed = 401 if character else 402

    def hashed(n, i, character_range, classic_range):
        """Base name n's i-th value from the hash, within its category's range."""
        lo, hi = character_range if character else classic_range
        return lerp(lo, hi, unit(seed, n, i))

    records = []
    for n, (_, base_id) in enumerate(entries):
        p0 = round_sig(hashed(n, 1, (0.8, 1.15), (0.7, 1.1)))
        p1 = round_sig(hashed(n, 2, (0.5, 0.65), (0.45, 0.6)))
        p2 = round_to(hashed(n, 3, (5500, 9000), (5500, 9000)), 30)
        p4 = round_to(hashed(n, 4, (0.25, 0.4), (0.1, 0.2)), 0.01)
        p12 = round_to(hashed(n, 5, (0.01, 0.02), (0.003, 0.008)), 0.001)
        p14 = round_to(hashed(n, 6, (0.55, 0.8), (0.3, 0.5)), 0.01)
        p15 = round_to(hashed(n, 7, (0.06, 0.1), (0.015, 0.05)), 0.005)
        p16 = round_to(hashed(n, 8, (0.09, 0.14), (0.03, 0.08)), 0.005)
        p17 = nearest_int(hashed(n, 9, (30, 45), (12, 30)))
        p8, p9 = (1.035, 0.87) if character else (0.9, 0.8)
        given = BASE_ROWS.get((category, n))
        if given is not None:
            g = PINNED_NAMED[given]
            p0, p1, p2, p4, p12, p14, p15, p16, p17 = g[0], g[1], g[2], g[4], g[12], g[14], g[15], g[16], g[17]
        for v in range(4):
            records.append((2, base_id, [
                round_sig(p0 * P0_FACTOR[v]), round_sig(p1 * P1_FACTOR[v]), nearest_int(p2 * P2_FACTOR[v]), 0.6,
                round_sig(p4 * P4_FACTOR_NAMED[v]), P5[v], P6_NAMED[v], 1.12, p8, p9, 1.0, 2.0, p12, P13_NAMED[v],
                round_sig(p14 * P14_FACTOR[v]), round_sig(p15 * P15_FACTOR[v]), round_sig(p16 * P16_FACTOR[v]),
                nearest_int(p17 * P17_FACTOR[v])]))
    return records


def all_named():
    names = []
    for category, bases in (("Room", ROOM_NAMES), ("Tank", TANK_NAMES),
                            ("Classic", [b for b, _ in CLASSIC]), ("Character", [b for b, _ in CHARACTER])):
        for base in bases:
            for variant in VARIANTS:
                names.append("%s - %s %s" % (category, base, variant))

    records = table_records(0, ROOM_NAMES) + table_records(1, TANK_NAMES)
    records += named_records("Classic", CLASSIC) + named_records("Character", CHARACTER)

    # The given Close rows seeded their base names; the rules must reproduce every given row.
    for index, row in PINNED_NAMED.items():
        assert records[index][2] == row, (index, records[index][2], row)

    assert len(names) == len(records) == 256
    return names, records


# ---------------------------------------------------------------------------------------------------
# Output


def c_float(x):
    s = "%.7g" % x
    if "e" not in s and "." not in s:
        s += ".0"
    return s + "f"


def derived_rows(values, per_row, cell):
    """A derived table's rows, each led by the bank id of its first cell."""
    return ["    /* %3d */ %s," % (NUM_BASE + row, ", ".join(cell % v for v in values[row:row + per_row]))
            for row in range(0, NUM_DERIVED, per_row)]


def write(bases, flags, names, records):
    named_first_id = NUM_BASE + NUM_DERIVED
    return "\n".join([
        "// Generated by tools/generate-reverb-programs.py from fixed rules and a fixed hash.",
        "// Edit the generator and run it again; do not edit this file by hand.",
        "",
        '#include "reverb/ReverbProgramTableData.h"',
        "",
        "// clang-format off",
        "namespace zel",
        "{",
        "namespace reverbtables",
        "{",
        "// Base program of derived bank id %d + k; each row holds sixteen ids, the first noted in front." % NUM_BASE,
        "const std::array<std::int32_t, %d> derivedProgramBaseIds { {" % NUM_DERIVED,
        *derived_rows(bases, 16, "%3d"),
        "} };",
        "",
        "// Adjustment mask of derived bank id %d + k; bit n applies adjustment n." % NUM_BASE,
        "const std::array<std::uint16_t, %d> derivedProgramFlags { {" % NUM_DERIVED,
        *derived_rows(flags, 8, "0x%04X"),
        "} };",
        "} // namespace reverbtables",
        "",
        "// Record i is bank id %d + i: name, kind, base id, p0..p17." % named_first_id,
        "const std::array<NamedReverbProgram, %d> namedReverbPrograms { {" % len(records),
        *['    /* %d */ { "%s", %d, %d, { %s } },' % (named_first_id + i, name, kind, base_id,
                                                     ", ".join(c_float(p) for p in params))
          for i, (name, (kind, base_id, params)) in enumerate(zip(names, records))],
        "} };",
        "} // namespace zel",
        "// clang-format on",
        "",
    ])


def check(records):
    for kind in (0, 1):
        rows = [params for k, _, params in records if k == kind]
        assert len(rows) == 64
        assert min(r[0] for r in rows) == P0_RANGE[kind][0] and max(r[0] for r in rows) == P0_RANGE[kind][1], kind
        assert min(r[3] for r in rows) == P3_RANGE[kind][0] and max(r[3] for r in rows) == P3_RANGE[kind][1], kind
        assert {r[7] for r in rows} == {1.32 if kind == 0 else 1.1}
        assert {r[12] for r in rows} == {0.0, 0.006}
    table_rows = [params for k, _, params in records if k in (0, 1)]
    for index, (lo, hi) in ((4, P4_RANGE), (5, (0.78, 1.3)), (6, (0.936, 1.006)), (10, P10_RANGE), (11, P11_RANGE)):
        values = [r[index] for r in table_rows]
        assert min(values) == lo and max(values) == hi, (index, min(values), max(values))
    for kind, _, params in records:
        if kind != 2:
            continue
        for index, lo, hi in ((0, 0.58, 1.62), (2, 2750, 20000), (4, 0, 8.5), (5, 0.35, 1.95), (6, 0.42, 1.08),
                              (7, 1.0, 2.3), (12, 0, 0.72), (13, 0.12, 3.2), (14, 0.05, 4.2), (15, 0.001, 0.72),
                              (16, 0, 0.8), (17, 7, 720)):
            assert lo <= params[index] <= hi, (index, params[index])


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    bases = derived_bases()
    flags = derived_flags()
    names, records = all_named()
    check(records)
    text = write(bases, flags, names, records)
    with open(os.path.join(root, OUTPUT), "w", encoding="ascii", newline="\n") as f:
        f.write(text)
    print("wrote", OUTPUT)


if __name__ == "__main__":
    sys.exit(main())
