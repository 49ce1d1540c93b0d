#include "reverb/ReverbLfo.h"

#include "reverb/ReverbMath.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace zel
{
namespace
{
constexpr float twoPi = 6.2831853071795864f;

std::uint32_t xorshift32 (std::uint32_t x) noexcept
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

float unitFraction (std::uint32_t x) noexcept
{
    return (float) (x & 0xFFFFFFu) * 0x1p-24f;
}

/** Back into [0, 2 pi); a non-finite phase restarts at 0. */
float wrapPhase (float phase) noexcept
{
    if (! std::isfinite (phase))
        return 0.0f;

    if (phase >= 2.0f * twoPi || phase < -twoPi)
        phase = std::fmod (phase, twoPi);

    while (phase >= twoPi)
        phase -= twoPi;

    while (phase < 0.0f)
        phase += twoPi;

    return phase;
}
} // namespace

void ReverbLfo::seed (std::uint32_t seedOffset) noexcept
{
    state = initialState ^ seedOffset;

    // xorshift never leaves 0: such a seed would freeze the random part.
    if (state == 0)
        state = 0x12345678u;

    resetSeed = state;
    randomTarget = 0.0f;
    countdown = 1;
}

void ReverbLfo::setPhases (float phaseARadians, float phaseBRadians) noexcept
{
    phaseA = wrapPhase (phaseARadians);
    phaseB = wrapPhase (phaseBRadians);
}

void ReverbLfo::setRatios (float newRatioA, float newRatioB) noexcept
{
    ratioA = std::isfinite (newRatioA) ? newRatioA : 0.0f;
    ratioB = std::isfinite (newRatioB) ? newRatioB : 0.0f;
}

void ReverbLfo::reset() noexcept
{
    phaseA = phaseB = 0.0f;
    randomValue = randomTarget = 0.0f;
    countdown = 1;

    if (namedProgram)
        state = resetSeed;
}

float ReverbLfo::next (float rateHz, double sampleRate) noexcept
{
    const double rate = std::isfinite (sampleRate) ? std::max (sampleRate, 1.0) : 1.0;
    const float w = twoPi * clampFinite (rateHz, 0.0f, 20.0f);

    phaseB = wrapPhase ((float) (phaseB + w * ratioB / rate));
    phaseA = wrapPhase ((float) (phaseA + w * ratioA / rate));

    if (--countdown < 1)
    {
        state = xorshift32 (state);
        randomTarget = unitFraction (state) * 2.0f - 1.0f;
        state = xorshift32 (state);
        const double samples = ((double) unitFraction (state) * 1.1 + 0.35) * rate;
        countdown = samples < 2.0 ? 1 : (int) std::min (samples, (double) INT_MAX);
    }

    if (rate != lastSampleRate)
    {
        lastSampleRate = rate;
        smoothing = (float) (1.0 - timeConstantPole (0.45, rate));
    }

    randomValue += (randomTarget - randomValue) * smoothing;
    const float y = 0.72f * std::sin (phaseA) + 0.2f * std::sin (phaseB) + 0.08f * randomValue;
    return std::isfinite (y) ? y : 0.0f;
}
} // namespace zel
