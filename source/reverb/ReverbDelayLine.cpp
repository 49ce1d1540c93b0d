/*
 * Holds the ring buffer's out-of-line parts: resizing, which allocates and empties the line, and a
 * first-order allpass fractional read built on the inline linear read.
 */
#include "reverb/ReverbDelayLine.h"

#include <algorithm>
#include <cmath>

namespace zel
{
void ReverbDelayLine::resize (int newSize)
{
    buffer.assign ((size_t) std::max (newSize, 0), 0.0f);
    size = (int) buffer.size();
    // Each read's longest delay leaves room below the size, and is floored at that read's shortest
    // delay so that a tiny line still has a valid range.
    longestLinear = std::max ((float) (size - 3), 1.0f);
    longestCubic = std::max ((float) (size - 4), 2.0f);
    clear();
}

float ReverbDelayLine::readAllpassInterpolated (double& state, float delay) const noexcept
{
    // The line is read at the integer part of the delay only; the fraction enters through the
    // allpass coefficients k and s.
    const double d = std::isfinite (delay) ? std::max ((double) delay, 1.0) : 1.0;
    const double i = std::floor (d);
    const double f = d - i;
    const double k = (1.0 - f) / (1.0 + f);
    const double s = 2.0 * std::sqrt (f) / (1.0 + f);
    const double e = readLinear ((float) i);
    const double y = s * state + k * e;
    state = s * e - k * state;

    // The state recirculates: never let it carry poison.
    if (! std::isfinite (state))
        state = 0.0;

    return std::isfinite (y) ? (float) y : 0.0f;
}
} // namespace zel
