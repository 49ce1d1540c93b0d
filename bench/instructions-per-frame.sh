#!/usr/bin/env bash
# Instructions per stereo frame of the processor's block path, counted by callgrind (repeatable on a
# noisy machine, unlike times): runs one benchmark case of zel_bench under callgrind, collecting only
# inside ZELAudioProcessor::processBlock, and divides by the frames it processed. The cases render
# 512-sample blocks.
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
trap 'rm -f "$out"' EXIT

valgrind --tool=callgrind --callgrind-out-file="$out" --toggle-collect='ZELAudioProcessor::processBlock*' \
    "$binary" --benchmark_filter="^${name}\$" --benchmark_min_time=1 > /dev/null 2>&1

instructions=$(awk '/^(summary|totals):/ { print $2; exit }' "$out")
blocks=$(awk '/^cfn=.*ZELAudioProcessor::processBlock/ { getline; sub("calls=", "", $1); n += $1 } END { print n }' "$out")

[[ -n "$instructions" && -n "$blocks" && "$blocks" -gt 0 ]] || { echo "no processBlock calls recorded" >&2; exit 1; }
python3 -c "print(f'$name: {$instructions / ($blocks * $blockSize):.0f} instructions per stereo frame ({$blocks} blocks)')"
