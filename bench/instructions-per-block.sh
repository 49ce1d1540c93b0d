#!/usr/bin/env bash
# Instructions of each block of a worstBlockAt192k scenario (192 kHz, 64-sample blocks), counted by
# callgrind (repeatable on a noisy machine, unlike times): the benchmark's first run dumps every
# block's cost on its own. Prints the heaviest blocks and the median block.
#
#     bench/instructions-per-block.sh [SCENARIO] [ZEL_BENCH] [TABLE]
#
#     SCENARIO   the benchmark's argument, 0 to 3 (default 3: bypasses, style changes and resets)
#     ZEL_BENCH  the benchmark binary (default build/tests/bench/zel_bench)
#     TABLE      a file to write every block's count to, one "index instructions" line each
set -euo pipefail
cd "$(dirname "$0")/.."

scenario=${1:-3}
binary=${2:-build/tests/bench/zel_bench}
table=${3:-}
dumps=$(mktemp -d /tmp/zel-callgrind-blocks-XXXXXX)
trap 'rm -rf "$dumps"' EXIT

valgrind --tool=callgrind --callgrind-out-file="$dumps/out" "$binary" \
    --benchmark_filter="^worstBlockAt192k/${scenario}/" > /dev/null 2>&1

python3 - "$dumps" "$table" << 'EOF'
import glob, re, statistics, sys

costs = {}

for path in glob.glob(sys.argv[1] + "/out*"):
    block, total = None, None

    with open(path) as dump:
        for line in dump:
            if block is None and (m := re.match(r"desc: Trigger: Client Request: block (\d+)", line)):
                block = int(m.group(1))
            elif m := re.match(r"(?:summary|totals): (\d+)", line):
                total = int(m.group(1))
                break

    if block is not None and total is not None:
        costs[block] = total

if not costs:
    sys.exit("no block dumps: is the benchmark built with valgrind/callgrind.h?")

if sys.argv[2]:
    with open(sys.argv[2], "w") as out:
        for block in sorted(costs):
            out.write(f"{block} {costs[block]}\n")

heaviest = sorted(costs.items(), key=lambda item: -item[1])[:8]
print(f"{len(costs)} blocks, median {statistics.median(costs.values()):.0f} instructions")

for block, total in heaviest:
    print(f"block {block:5d}: {total} instructions")
EOF
