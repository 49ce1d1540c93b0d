#pragma once

#include <vector>

namespace zel::test
{
/** A real left click at a screen position, made by the X server's XTest extension, so it reaches
    whichever client owns the window there (a plug-in's own JUCE included). False without XTest. */
bool xTestClick (int screenX, int screenY);

/** The root window's pixels as 0xAARRGGBB rows (alpha opaque), for snapshots of what another
    client drew. Empty without a display. */
std::vector<unsigned int> grabScreen (int& width, int& height);
} // namespace zel::test
