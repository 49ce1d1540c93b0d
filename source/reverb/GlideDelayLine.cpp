/*
 * Carries out GlideDelayLine's length handling and GlideAllpass's decay-driven length. setLength
 * jumps, starts a glide or queues a length; glideStep crossfades and starts a queued length when
 * its glide ends. retune recomputes the length only when an input changes, and jumps to it right
 * after a restart.
 */
#include "reverb/GlideDelayLine.h"

#include "dsp/DspMath.h"

#include <algorithm>
#include <cmath>

namespace zel
{
void GlideDelayLine::empty() noexcept
{
    line.clear();
    oldLength = pendingLength = currentLength;
    glidePhase = 1.0f;
    pendingFlag = false;
}

void GlideDelayLine::setLength (float length, double sampleRate, bool immediate) noexcept
{
    // A glide spans 0.1 s: at 48 kHz the increment is 1/4800, so it lasts 4800 samples; the floor
    // of 1 keeps it finite at tiny rates.
    glideIncrement = (float) (1.0 / std::max (sampleRate * 0.1, 1.0));

    if (immediate)
    {
        oldLength = currentLength = pendingLength = length;
        glidePhase = 1.0f;
        pendingFlag = false;
        placeLengthTap();
        return;
    }

    if (std::abs (length - currentLength) < 0.001f)
    {
        pendingFlag = false;
        return;
    }

    if (glidePhase < 1.0f)
    {
        pendingLength = length;
        pendingFlag = true;
        return;
    }

    oldLength = currentLength;
    currentLength = length;
    glidePhase = 0.0f;
    placeLengthTap();
}

float GlideDelayLine::glideStep (float offset, float current) noexcept
{
    const float s = smoothstep (glidePhase);
    const float old = read (oldLength + offset, true);
    glidePhase = std::min (glidePhase + glideIncrement, 1.0f);

    if (glidePhase >= 1.0f && pendingFlag)
    {
        pendingFlag = false;
        oldLength = currentLength;
        currentLength = pendingLength;
        glidePhase = 0.0f;
        placeLengthTap();
    }

    return old * (1.0f - s) + current * s;
}

float GlideAllpass::allpassLength (float maxLength, float gain, float decaySeconds, double sampleRate) noexcept
{
    const float g = std::min (std::abs (gain), 0.97f);

    // The negated tests also send a NaN decay or gain to maxLength.
    if (! (decaySeconds > 0.0f) || ! (g >= 1.0e-4f))
        return maxLength;

    // For example, g 0.5 with a 2 s decay at 48 kHz gives t of about 2408 samples. That is then
    // held between shortest (16.8 samples here, at least 2) and maxLength, and kept at least 1.
    const double t = std::log (1.0 / g) * std::max ((double) decaySeconds, 0.001) * 0.25 * sampleRate / 6.907755;
    const double shortest = std::max (0.00035 * sampleRate, 2.0);
    return (float) std::max (std::min ((double) maxLength, std::max (t, shortest)), 1.0);
}

void GlideAllpass::restart (double sampleRate) noexcept
{
    appliedLength = maxLength;
    line.setLength (maxLength, sampleRate, true);
    restartPending = true;
}

void GlideAllpass::retune (float gain, float decaySeconds, double sampleRate) noexcept
{
    const float rate = (float) sampleRate;

    if (gain != keyGain || decaySeconds != keyDecay || rate != keyRate || maxLength != keyMaxLength)
    {
        keyGain = gain;
        keyDecay = decaySeconds;
        keyRate = rate;
        keyMaxLength = maxLength;
        length = allpassLength (maxLength, gain, decaySeconds, sampleRate);
    }

    if (length != appliedLength)
    {
        appliedLength = length;
        line.setLength (length, sampleRate, restartPending);
    }

    // The jump allowance lasts one call: it is cleared whether or not the length changed.
    restartPending = false;
}
} // namespace zel
