#!/usr/bin/env bash
# Installs what is missing, builds the plug-in and installs ZEL.vst3 into ~/.vst3.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-dependencies.sh

cmake --preset release
cmake --build --preset release -j "$(nproc)"

mkdir -p "$HOME/.vst3"
rm -rf "$HOME/.vst3/ZEL.vst3"
cp -R build/release/ZEL_artefacts/Release/VST3/ZEL.vst3 "$HOME/.vst3/"
echo "Installed $HOME/.vst3/ZEL.vst3"
