#pragma once

#include <juce_graphics/juce_graphics.h>

namespace zel
{
/** Stack blur in place: a triangular-weighted blur of the given radius (at most 254; below 1 leaves the image as it
   is), a horizontal pass over every row and then a vertical pass over every column. Pixels beyond an edge repeat the
   edge pixel; every channel is blurred on its own (ARGB data stays premultiplied). Works on ARGB, RGB and
   single-channel images. Message thread or any thread that owns the image. */
void stackBlur (juce::Image& image, int radius);
} // namespace zel
