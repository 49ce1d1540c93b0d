/*
 * Out-of-line parts of the modulation oscillator: phase wrapping, seeding and reset of the
 * xorshift random generator, the two-entry cache of per-rate phase steps, and the drawing of each
 * random target and its duration. seed stores the state that a named program's reset returns to.
 */
#include "reverb/ReverbLfo.h"

#include "reverb/ReverbMath.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace zel
{
namespace
{
std::uint32_t xorshift32 (std::uint32_t x) noexcept
{
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}

float unitFraction (std::uint32_t x) noexcept
{
    // The low 24 bits scaled by 2^-24 give a value in [0, 1).
    return (float) (x & 0xFFFFFFu) * 0x1p-24f;
}

} // namespace

float ReverbLfo::wrapPhaseOutside (float phase) noexcept
{
    if (! std::isfinite (phase))
        return 0.0f;

    // fmod brings phases far outside the range back first, so the loops below run at most once or
    // twice.
    if (phase >= 2.0f * twoPi || phase < -twoPi)
        phase = std::fmod (phase, twoPi);

    while (phase >= twoPi)
        phase -= twoPi;

    while (phase < 0.0f)
        phase += twoPi;

    return phase;
}

void ReverbLfo::seed (std::uint32_t seedOffset) noexcept
{
    state = initialState ^ seedOffset;

    // xorshift never leaves 0: such a seed would freeze the random part.
    if (state == 0)
        state = 0x12345678u;

    resetSeed = state;
    randomTarget = 0.0f;
    // The countdown falls below 1 on the next advance, which draws a new target at once.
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
    // The cached increments were worked out from the old ratios, so both must be rebuilt.
    forgetSteps();
}

void ReverbLfo::forgetSteps() noexcept
{
    steps[0] = steps[1] = Step {};
    olderStep = 0;
}

const ReverbLfo::Step& ReverbLfo::makeStep (float rateHz, double sampleRate) noexcept
{
    auto& step = steps[olderStep];
    olderStep = 1 - olderStep;

    // A NaN rate is never equal to itself, so it comes back here every sample and plays as 0 Hz.
    step.rateHz = rateHz;
    step.sampleRate = sampleRate;
    step.rate = stepRate (sampleRate);
    step.incrementA = phaseIncrement (rateHz, ratioA, step.rate);
    step.incrementB = phaseIncrement (rateHz, ratioB, step.rate);
    return step;
}

void ReverbLfo::reset() noexcept
{
    phaseA = phaseB = 0.0f;
    randomValue = randomTarget = 0.0f;
    countdown = 1;

    // Other programs keep their generator state, so a reset does not repeat their sequence.
    if (namedProgram)
        state = resetSeed;
}

void ReverbLfo::startRandomStep (double rate) noexcept
{
    state = xorshift32 (state);
    randomTarget = unitFraction (state) * 2.0f - 1.0f;
    state = xorshift32 (state);
    // At 48 kHz a fraction of 0 gives 16800 samples (0.35 s), and one near 1 gives about 69600
    // (1.45 s).
    const double samples = ((double) unitFraction (state) * 1.1 + 0.35) * rate;
    // The INT_MAX cap keeps the int conversion in range at extreme rates.
    countdown = samples < 2.0 ? 1 : (int) std::min (samples, (double) INT_MAX);
}

void ReverbLfo::setSmoothingRate (double rate) noexcept
{
    lastSampleRate = rate;
    smoothing = (float) (1.0 - timeConstantPole (0.45, rate));
}
} // namespace zel
