/*
 * An allpass whose delay length changes without clicks: two lines run side by side, the active one
 * heard while the other, cleared, fills at the new length, then an equal-power crossfade hands
 * over and the two swap roles. processChanging drives this through phase 0 (steady), 1 (filling)
 * and 2 (fading). A request that arrives mid-change is kept as one pending length and tried again
 * when the fade ends. decayLength can shorten the base length, and its result is cached against
 * its inputs, so it is recomputed only when one of them changes. prepare sizes both lines and must
 * run before processing.
 */
#include "reverb/CrossfadeAllpass.h"

#include "reverb/CrossfadeDelay.h"
#include "reverb/ReverbMath.h"

#include <algorithm>
#include <cmath>

namespace zel
{
namespace
{
constexpr double halfPi = 1.5707963267948966;
} // namespace

float CrossfadeAllpass::decayLength (float baseLength, float gain, double sampleRate, float decaySeconds) noexcept
{
    float length = std::isfinite (baseLength) ? baseLength : 1.0f;
    const float a = std::isfinite (gain) ? std::min (std::abs (gain), maxGain) : 0.0f;

    if (decaySeconds > 0.0f && a > 1.0e-4f)
    {
        const double rate = std::isfinite (sampleRate) ? std::max (sampleRate, 0.0) : 0.0;
        // The length shrinks with the decay time and grows as the gain falls; for gain 0.5, a 1 s
        // decay and 48000 Hz, t is about 1204 samples.
        const double t = std::log (1.0 / a) * std::max ((double) decaySeconds, 0.001) * 0.25 * rate / 6.907755;
        // The result only ever shortens the base length, and never below 0.00035 s of samples or 2
        // (16.8 at 48000 Hz).
        length = std::min (length, (float) std::max (t, std::max (0.00035 * rate, 2.0)));
    }

    return length;
}

void CrossfadeAllpass::prepare (double sampleRate, double maxSeconds)
{
    // The lines carry the reads' margin beyond the longest length.
    const int longest = (int) std::ceil (maxSeconds * sampleRate);
    lineA.resize (std::max (longest + 24, 16));
    lineB.resize (std::max (longest + 24, 16));
    // maxLength stays 12 below the line sizes and is the upper limit processChanging puts on
    // targetLength.
    maxLength = (float) std::max (longest + 12, 1);
    baseLength = 1.0f;
    restart();
}

void CrossfadeAllpass::setBaseLength (float length, bool immediate) noexcept
{
    if (std::isfinite (length))
        baseLength = std::max (length, 1.0f);

    if (immediate)
        restart();
}

void CrossfadeAllpass::restart() noexcept
{
    lineA.clear();
    lineB.clear();
    baseLength = std::isfinite (baseLength) ? std::max (baseLength, 1.0f) : 1.0f;
    appliedTarget = newLength = pendingLength = baseLength;
    setCurrentLength (baseLength);
    fadePosition = 1.0f;
    holdRemaining = 0;
    aActive = true;
    pendingValid = false;
    // fresh lets the first processChanging call adopt its target directly instead of crossfading
    // from this base length.
    fresh = true;
    phase = 0;
}

void CrossfadeAllpass::beginChange (float length, double sampleRate) noexcept
{
    (aActive ? lineB : lineA).clear();
    // Clearing the inactive line first means the new length reads only samples written after this
    // call.
    newLength = length;
    phase = 1;
    // The new line fills for its own length before it is heard.
    holdRemaining = (int) std::min (std::ceil ((double) length), 1.0e9) + 8;
    const double rate = std::isfinite (sampleRate) ? sampleRate : 1.0;
    // The fade lasts 0.11 s of samples, 5280 at 48000 Hz; a 1000-sample length holds for 1008
    // samples first.
    fadeStep = (float) (1.0 / std::max (0.11 * rate, 1.0));
}

float CrossfadeAllpass::processChanging (float x, float gain, double sampleRate, float decaySeconds) noexcept
{
    const float rate = (float) sampleRate;

    if (! sameValue (gain, cachedGain) || ! sameValue (rate, cachedSampleRate)
        || ! sameValue (decaySeconds, cachedDecay) || ! sameValue (baseLength, cachedBaseLength))
    {
        cachedGain = gain;
        cachedSampleRate = rate;
        cachedDecay = decaySeconds;
        cachedBaseLength = baseLength;
        const float upper = std::isfinite (maxLength) ? std::max (maxLength, 1.0f) : 1.0f;
        targetLength = clampFinite (decayLength (baseLength, gain, sampleRate, decaySeconds), 1.0f, upper);
    }

    if (targetLength != appliedTarget)
    {
        appliedTarget = targetLength;

        if (fresh)
        {
            newLength = pendingLength = targetLength;
            setCurrentLength (targetLength);
            phase = 0;
            pendingValid = false;
        }
        else if (phase != 0)
        {
            // Requests during a change overwrite one pending length, so only the last survives
            // until the fade ends.
            pendingLength = targetLength;
            pendingValid = true;
        }
        else if (CrossfadeDelay::exceedsThreshold (currentLength, targetLength))
        {
            beginChange (targetLength, sampleRate);
        }
    }

    // Only the very first sample after a restart may jump; every later change is crossfaded.
    fresh = false;

    auto& active = aActive ? lineA : lineB;
    auto& other = aActive ? lineB : lineA;
    const float out = step (active, currentTap, x, gain);

    if (phase == 0)
        return out;

    // Both lines take every input sample in phases 1 and 2, so the incoming line is already full
    // when it becomes audible.
    const float incoming = step (other, newLength, x, gain);

    if (phase == 1)
    {
        if (--holdRemaining <= 0)
        {
            phase = 2;
            fadePosition = 0.0f;
        }

        return out;
    }

    const double theta = (double) std::clamp (fadePosition, 0.0f, 1.0f) * halfPi;
    const float sinWeight = (float) std::sin (theta);
    const float cosWeight = (float) std::cos (theta);
    // On 0 to halfPi, sin + cos is at least 1, so the divisor is their sum and the weights add to
    // 1: at the midpoint each is 0.5.
    const float y = (sinWeight * incoming + cosWeight * out) / std::max (sinWeight + cosWeight, 1.0f);
    fadePosition += fadeStep;

    if (fadePosition >= 1.0f)
    {
        // The incoming line becomes the active one; a pending request starts a further change only
        // if it differs enough from this length, and is dropped otherwise.
        setCurrentLength (newLength);
        aActive = ! aActive;
        phase = 0;
        fadePosition = 1.0f;

        if (pendingValid && CrossfadeDelay::exceedsThreshold (currentLength, pendingLength))
            beginChange (pendingLength, sampleRate);

        pendingValid = false;
    }

    return std::isfinite (y) ? y : 0.0f;
}
} // namespace zel
