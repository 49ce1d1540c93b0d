#!/usr/bin/env bash
# Builds the plug-in, the tests and the benchmarks (optimised, with assertions) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-dependencies.sh

# Includes point down the layers only.
python3 tools/check-layers.py

jobs=$(nproc)
cmake --preset tests
cmake --build --preset tests -j "$jobs"
ctest --preset tests -j "$jobs"
