#!/usr/bin/env python3
"""Compares two folders of render dumps (<scenario>.f32, float32 in the machine's byte order) written
by zel_render_hash --dump, and prints one line per scenario:

    compare-dumps.py REFERENCE_DIR CURRENT_DIR [--tolerance-db X]

A scenario is identical when its bytes are; otherwise the largest absolute sample difference is shown
in dB relative to full scale (1.0). With --tolerance-db, differences below X dBFS are accepted.
Exit code 0 when every scenario is identical or within tolerance, 1 otherwise."""

import argparse
import array
import math
import sys
from pathlib import Path

CHUNK_BYTES = 1 << 16  # compared as bytes first; only differing chunks are decoded


def largest_difference(a: bytes, b: bytes):
    """The largest absolute difference and the sample (frame) where it is, for equal-length dumps."""
    worst, worst_index = 0.0, 0
    for start in range(0, len(a), CHUNK_BYTES):
        piece_a, piece_b = a[start:start + CHUNK_BYTES], b[start:start + CHUNK_BYTES]
        if piece_a == piece_b:
            continue
        xs, ys = array.array("f", piece_a), array.array("f", piece_b)
        for i, (x, y) in enumerate(zip(xs, ys)):
            d = abs(x - y)
            if d != d:  # a NaN on one side only: the worst there is
                d = math.inf
            if d > worst:
                worst, worst_index = d, start // 4 + i
    return worst, worst_index // 2  # stereo interleaved


def to_dbfs(value: float) -> float:
    return -math.inf if value == 0.0 else 20.0 * math.log10(value)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("reference", type=Path)
    parser.add_argument("current", type=Path)
    parser.add_argument("--tolerance-db", type=float, default=None)
    args = parser.parse_args()

    reference = {p.stem: p for p in args.reference.glob("*.f32")}
    current = {p.stem: p for p in args.current.glob("*.f32")}
    names = sorted(set(reference) | set(current))

    if not names:
        print("no renders to compare", file=sys.stderr)
        return 1

    counts = {"identical": 0, "within tolerance": 0, "differs": 0}
    width = max(len(n) for n in names)

    for name in names:
        if name not in reference or name not in current:
            side = "reference" if name not in reference else "current"
            print(f"{name:<{width}}  differs: no render at the {side} revision")
            counts["differs"] += 1
            continue

        a, b = reference[name].read_bytes(), current[name].read_bytes()

        if a == b:
            print(f"{name:<{width}}  identical")
            counts["identical"] += 1
            continue

        if len(a) != len(b):
            print(f"{name:<{width}}  differs: {len(a) // 8} vs {len(b) // 8} samples")
            counts["differs"] += 1
            continue

        worst, frame = largest_difference(a, b)
        db = to_dbfs(worst)
        status = "within tolerance" if args.tolerance_db is not None and db < args.tolerance_db else "differs"
        print(f"{name:<{width}}  {status}: largest difference {db:.1f} dBFS at sample {frame}")
        counts[status] += 1

    print(", ".join(f"{count} {status}" for status, count in counts.items()) + f" of {len(names)} scenarios")
    return 0 if counts["differs"] == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
