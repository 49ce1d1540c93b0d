#!/usr/bin/env bash
# Installs the Debian packages the build needs, only when one is missing. Run as root.
set -euo pipefail

packages=(cmake g++ make pkg-config juce-modules-source libgtest-dev libbenchmark-dev
          libfreetype-dev libfontconfig-dev libx11-dev libasound2-dev libpugixml-dev libxtst-dev xvfb xauth
          # A window manager (and xprop, to see that it has started) for the window tests that run under one.
          openbox x11-utils
          # System fonts the glyph tests borrow Greek and Hebrew (DejaVu Sans) and Chinese from.
          fonts-dejavu-core fonts-wqy-microhei)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
