#!/usr/bin/env bash
# Rebuilds the artwork generator and regenerates every file in resources/artwork from it.
# Usage: tools/generate-assets.sh [build dir]   (default build/tests, the test build's folder)
# The output is deterministic: a run without changes to the generator rewrites the same bytes.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build/tests}

if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DZEL_ASSERTIONS=ON
fi

cmake --build "$build_dir" -j "$(nproc)" --target zel_asset_generator

# JUCE puts the executable under a folder named after the build configuration.
generator=$(find "$build_dir/tools/asset-generator" -type f -name zel_asset_generator -perm -u+x | head -n 1)
if [ -z "$generator" ]; then
    echo "zel_asset_generator was not built in $build_dir" >&2
    exit 1
fi

"$generator" resources/artwork
