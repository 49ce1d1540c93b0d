/*
 * Turns a stereo sample's peak and a percent amount into a wet gain. The peak, scaled and limited
 * to 0..1, times the amount and maxReductionFactor gives a linear reduction, then a target in dB.
 * A rising target is followed by a one-pole attack; a falling one by an eased curve from the level
 * at which release began. Call prepare before process so the timing is set.
 */
#include "dsp/DuckingGainComputer.h"

#include "dsp/DspMath.h"

#include <algorithm>
#include <cmath>

namespace zel
{
namespace
{
// A peak of 17/60 (about -11 dBFS) or louder counts as full level.
constexpr double levelScale = 60.0 / 17.0;
// 1 - 10^(-24/20): full amount at full level asks for 24 dB of reduction.
constexpr double maxReductionFactor = 0.936904265551981;

double finiteMagnitude (float x) noexcept
{
    // A NaN or infinite input counts as silence.
    return std::isfinite (x) ? std::abs ((double) x) : 0.0;
}

/** Quadratic ease-in and ease-out around a linear middle; the pieces meet with equal slope. */
double easedRelease (double r) noexcept
{
    // At r = 0.1 both pieces give 0.0556, so the curve has no jump; r = 1 gives exactly 1.
    if (r < 0.1)
        return r * r / 0.18;

    if (r > 0.9)
        return 1.0 - (1.0 - r) * (1.0 - r) / 0.18;

    return (r - 0.05) / 0.9;
}
} // namespace

void DuckingGainComputer::prepare (double sampleRate) noexcept
{
    attackCoefficient = timeConstantPole (0.006, std::max (sampleRate, 1.0));
    // At 48 kHz: 15360 samples; at least 1, so r never divides by zero.
    releaseLength = std::max (1, (int) std::lround (0.32 * sampleRate));
    reset();
}

void DuckingGainComputer::reset() noexcept
{
    reductionDb = 0.0;
    releaseStartDb = 0.0;
    // reductionDb is never negative, so the first process always computes a gain.
    lastReductionDb = -1.0;
    releaseCounter = releaseLength;
    releasing = false;
    lastGain = 1.0f;
}

float DuckingGainComputer::process (float left, float right, float amountPercent) noexcept
{
    const double level = std::clamp (std::max (finiteMagnitude (left), finiteMagnitude (right)) * levelScale, 0.0, 1.0);
    const double amount = std::clamp ((double) amountPercent * 0.01, 0.0, 1.0);
    const double reduction = amount * level * maxReductionFactor;
    const double targetDb = reduction > 0.0 ? -20.0 * std::log10 (1.0 - reduction) : 0.0; // silence costs no log

    if (targetDb >= reductionDb)
    {
        reductionDb = (reductionDb - targetDb) * attackCoefficient + targetDb;

        // Snaps to the target, which the exponential approach would never reach exactly.
        if (targetDb - reductionDb < 1.0e-7)
            reductionDb = targetDb;

        releasing = false;
    }
    else
    {
        if (! releasing)
        {
            releaseStartDb = reductionDb;
            releaseCounter = 0;
            releasing = true;
        }

        releaseCounter = std::min (releaseLength, releaseCounter + 1);
        const double r = (double) releaseCounter / releaseLength;
        // The release stops at a nonzero target rather than falling below it.
        reductionDb = std::max ((1.0 - easedRelease (r)) * releaseStartDb, targetDb);

        if (reductionDb == targetDb)
            releasing = false;
    }

    // Skips pow while the reduction holds still.
    if (reductionDb == lastReductionDb)
        return lastGain;

    const float gain = reductionDb == 0.0 ? 1.0f : (float) std::pow (10.0, -reductionDb / 20.0);
    lastReductionDb = reductionDb;
    lastGain = gain;
    return gain;
}
} // namespace zel
