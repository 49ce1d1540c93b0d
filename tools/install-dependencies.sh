#!/usr/bin/env bash
# Installs the Debian packages the build needs, only when one is missing. Run as root.
set -euo pipefail

packages=(cmake g++ make pkg-config juce-modules-source libgtest-dev libbenchmark-dev
          libfreetype-dev libx11-dev libasound2-dev libpugixml-dev libxtst-dev xvfb xauth openbox x11-utils)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
