/*
 * Designs the three-band loop filter from the inputs that process cached: two one-pole
 * coefficients for the band edges, and one RT60 gain for each band.
 */
#include "reverb/ThreeBandDecayFilter.h"

#include "reverb/ReverbMath.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace zel
{
namespace
{

/** Gain per trip for a loop of delaySeconds so that the level falls 60 dB in decaySeconds. */
float loopGain (float delaySeconds, float decaySeconds) noexcept
{
    // Example: a 0.05 s loop with a 1.5 s decay gives 10^(-0.1), about 0.794 per trip; a
    // non-finite or shorter decay counts as 1 ms.
    const float t = std::isfinite (decaySeconds) ? std::max (decaySeconds, 0.001f) : 0.001f;
    const double g = std::pow (10.0, -3.0 * (double) delaySeconds / (double) t);
    return clampFinite ((float) g, 0.0f, 0.99999f);
}

float poleCoefficient (float hz, double sampleRate) noexcept
{
    const float f = clampFinite (hz, 5.0f, (float) (0.45 * sampleRate));
    return (float) onePolePole ((double) f, sampleRate);
}
} // namespace

void ThreeBandDecayFilter::reset() noexcept
{
    lowState = splitState = 0.0f;
    std::fill (std::begin (cache), std::end (cache), -1.0f);
}

void ThreeBandDecayFilter::design (double sampleRate) noexcept
{
    const float rate = (float) sampleRate;
    const float f1 = clampFinite (cache[crossoverSlot], 20.0f, 0.4f * rate);
    // The damping edge stays at least 10% above the crossover (1100 Hz for a 1000 Hz crossover),
    // and since 0.4 x 1.1 = 0.44, that floor never exceeds the 0.45 ceiling.
    const float f2 = clampFinite (cache[dampingSlot], 1.1f * f1, 0.45f * rate);
    lowCoef = poleCoefficient (f1, sampleRate);
    splitCoef = poleCoefficient (f2, sampleRate);

    const float delaySeconds = cache[delaySlot];
    const float decaySeconds = cache[decaySlot];
    midGain = loopGain (delaySeconds, decaySeconds);
    lowGain = loopGain (delaySeconds, decaySeconds * cache[bassSlot]);
    highGain = loopGain (delaySeconds, decaySeconds * cache[highRatioSlot]);
}
} // namespace zel
