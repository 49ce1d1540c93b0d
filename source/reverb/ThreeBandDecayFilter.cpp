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
    const float f2 = clampFinite (cache[dampingSlot], 1.1f * f1, 0.45f * rate);
    lowCoef = poleCoefficient (f1, sampleRate);
    splitCoef = poleCoefficient (f2, sampleRate);

    const float delaySeconds = cache[delaySlot];
    const float decaySeconds = cache[decaySlot];
    midGain = loopGain (delaySeconds, decaySeconds);
    lowGain = loopGain (delaySeconds, decaySeconds * cache[bassSlot]);
    highGain = loopGain (delaySeconds, decaySeconds * cache[highRatioSlot]);
}

float ThreeBandDecayFilter::process (float x, float delaySeconds, float decaySeconds, const AlgorithmControls& controls,
                                     double sampleRate) noexcept
{
    const double rate = std::isfinite (sampleRate) ? std::max (sampleRate, 1.0) : 1.0;
    const float inputs[numCacheSlots] = {
        delaySeconds,       decaySeconds, controls.bassMultiplier, controls.highDecayRatio, controls.crossoverHz,
        controls.dampingHz, (float) rate
    };

    if (! std::equal (std::begin (inputs), std::end (inputs), std::begin (cache), sameValue))
    {
        std::copy (std::begin (inputs), std::end (inputs), std::begin (cache));
        design (rate);
    }

    const float l = (1.0f - lowCoef) * x + lowCoef * lowState;
    const float h = (1.0f - splitCoef) * x + splitCoef * splitState;

    // Both states recirculate: a non-finite input must not stick in them.
    lowState = std::isfinite (l) ? l : 0.0f;
    splitState = std::isfinite (h) ? h : 0.0f;

    const float y = (h - l) * midGain + l * lowGain + (x - h) * highGain;
    return std::isfinite (y) ? y : 0.0f;
}
} // namespace zel
