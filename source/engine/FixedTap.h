#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

namespace zel
{
/** A read of the delay line at a delay that holds still: a whole number of samples behind the
    write index and a fraction, the same on every sample (the position's fraction is exact in
    double precision, so this is the interpolated read sample for sample). */
struct FixedTap
{
    FixedTap() = default;

    FixedTap (float delaySamples, int delayLength) noexcept
        : delay (delaySamples)
        , limited (juce::jlimit (1.0, (double) delayLength - 2.0, (double) delaySamples))
        , back ((int) std::ceil (limited))
        , fraction ((float) ((double) back - limited))
    {
    }

    /** Both samples the read takes were written since the last reset. */
    bool allWritten (int writtenSinceReset) const noexcept { return limited + 1.0 <= (double) writtenSinceReset; }

    float delay = 1.0f;
    double limited = 1.0;
    int back = 1;
    float fraction = 0.0f;
};
} // namespace zel
