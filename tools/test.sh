#!/usr/bin/env bash
# Builds the plug-in, the tests and the benchmarks (optimised, with assertions) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-dependencies.sh

# Includes point down the layers only.
python3 tools/check-layers.py

jobs=$(nproc)
cmake -S . -B build/tests -DCMAKE_BUILD_TYPE=Release -DZEL_ASSERTIONS=ON
cmake --build build/tests -j "$jobs"
ctest --test-dir build/tests --output-on-failure -j "$jobs" --timeout 600
