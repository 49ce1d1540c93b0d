#!/usr/bin/env bash
# Instructions per stereo frame of the processor's block path, counted by callgrind (repeatable on a
# noisy machine, unlike times): runs one benchmark case of zel_bench under callgrind, collecting only
# inside ZELAudioProcessor::processBlock, and divides by the frames it processed. The cases render
# 512-sample blocks and report, in their blocks_in_process counter, every block the process ran
# (callgrind's own call counts are not always written for the toggled function).
#
#     bench/instructions-per-frame.sh [CASE] [ZEL_BENCH]
#
#     CASE       a benchmark name, matched exactly (default processDefaultSettings)
#     ZEL_BENCH  the benchmark binary (default build/tests/bench/zel_bench)
set -euo pipefail
cd "$(dirname "$0")/.."

name=${1:-processDefaultSettings}
binary=${2:-build/tests/bench/zel_bench}
blockSize=512
out=$(mktemp /tmp/zel-callgrind-XXXXXX)
report=$(mktemp /tmp/zel-bench-json-XXXXXX)
trap 'rm -f "$out" "$report"' EXIT

valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect='ZELAudioProcessor::processBlock*' \
    "$binary" --benchmark_filter="^${name}\$" --benchmark_min_time=1 --benchmark_format=json > "$report" 2> /dev/null

instructions=$(awk '/^(summary|totals):/ { print $2; exit }' "$out")
blocks=$(python3 -c '
import json, sys
runs = json.load (open (sys.argv[1])).get ("benchmarks", [])
print (int (max ((r.get ("blocks_in_process", 0) for r in runs), default = 0)))' "$report" 2> /dev/null || true)

[[ -n "$instructions" && -n "$blocks" && "$blocks" -gt 0 ]] || { echo "no processBlock calls recorded" >&2; exit 1; }
python3 -c "print(f'$name: {$instructions / ($blocks * $blockSize):.0f} instructions per stereo frame ({$blocks} blocks)')"
