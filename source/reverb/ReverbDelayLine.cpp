#include "reverb/ReverbDelayLine.h"

#include <algorithm>
#include <cmath>

namespace zel
{
void ReverbDelayLine::resize (int size)
{
    buffer.assign ((size_t) std::max (size, 0), 0.0f);
    clear();
}

void ReverbDelayLine::write (float x) noexcept
{
    const int size = getSize();

    if (size == 0)
        return;

    // Non-finite and denormal-sized values never enter the line, so a tail ends in exact zeros.
    buffer[(size_t) writeIndex] = std::isfinite (x) && std::abs (x) >= 1.0e-30f ? x : 0.0f;

    if (++writeIndex >= size)
        writeIndex = 0;

    filled = std::min (size, filled + 1);
}

float ReverbDelayLine::tap (int n) const noexcept
{
    if (n < 1 || n > filled)
        return 0.0f;

    int index = writeIndex - n;

    if (index < 0)
        index += getSize();

    return buffer[(size_t) index];
}

float ReverbDelayLine::readLinear (float delay) const noexcept
{
    const int size = getSize();

    if (size == 0)
        return 0.0f;

    const float d = std::isfinite (delay) ? std::clamp (delay, 1.0f, std::max ((float) (size - 3), 1.0f)) : 1.0f;
    const int i = (int) std::floor (d);
    const float a = tap (i);
    const float y = a + (tap (i + 1) - a) * (d - (float) i);
    return std::isfinite (y) ? y : 0.0f;
}

float ReverbDelayLine::readCubic (float delay) const noexcept
{
    const int size = getSize();

    if (size == 0)
        return 0.0f;

    const float d = std::isfinite (delay) ? std::clamp (delay, 2.0f, std::max ((float) (size - 4), 2.0f)) : 2.0f;
    const int i = (int) std::floor (d);
    const float t = d - (float) i;
    const float p0 = tap (i - 1);
    const float p1 = tap (i);
    const float p2 = tap (i + 1);
    const float p3 = tap (i + 2);
    const float y = p1
        + t
            * (0.5f * (p2 - p0)
               + t * ((p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3) + t * (1.5f * (p1 - p2) + 0.5f * (p3 - p0))));
    return std::isfinite (y) ? y : 0.0f;
}

float ReverbDelayLine::readAllpassInterpolated (double& state, float delay) const noexcept
{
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
