/*
 * Carries out CrossfadeDelay's length changes. setDelay either empties the line and jumps to the
 * new length, or starts a crossfade when the change passes the threshold; requests made during a
 * crossfade are held as one pending length. Each fading read blends the old and new lengths with a
 * smoothstep weight and then advances the fade. The end of a fade starts the pending length if it
 * still passes the threshold.
 */
#include "reverb/CrossfadeDelay.h"

#include "reverb/ReverbMath.h"

#include <algorithm>
#include <cmath>

namespace zel
{
bool CrossfadeDelay::exceedsThreshold (float a, float b) noexcept
{
    // Example: 1000 to 1002 differs by 2, under max (2.5, 2), so it is ignored; 2000 to 2006
    // differs by 6, over 5, so it fades.
    return std::abs (a - b) > std::max (0.0025f * std::max (a, b), 2.0f);
}

void CrossfadeDelay::resize (int maxSamples)
{
    // The 8 extra samples are the interpolators' margin; 16 is the floor.
    line.resize (std::max (std::max (maxSamples, 0) + 8, 16));
    oldReadState = newReadState = 0.0;
    oldLength = currentLength = pendingLength = 1.0f;
    fadePosition = fadeStep = 1.0f;
    fading = pendingValid = false;
}

void CrossfadeDelay::setFadeRate (double sampleRate) noexcept
{
    fadeRate = std::isfinite (sampleRate) ? std::max (sampleRate, 1.0) : 1.0;
}

void CrossfadeDelay::clear (float length) noexcept
{
    line.clear();
    oldReadState = newReadState = 0.0;
    const float l = std::isfinite (length) ? std::max (length, 1.0f) : currentLength;
    oldLength = currentLength = pendingLength = l;
    fadePosition = fadeStep = 1.0f;
    fading = pendingValid = false;
}

void CrossfadeDelay::setDelay (float samples, double sampleRate, bool immediate) noexcept
{
    setFadeRate (sampleRate);

    if (immediate)
    {
        clear (samples);
        return;
    }

    if (! std::isfinite (samples))
        return;

    const float d = std::max (samples, 1.0f);

    // During a crossfade the latest request always waits (even one close to the current length, so an
    // older pending request cannot outlive it); the end of the crossfade applies the threshold.
    if (fading)
    {
        pendingLength = d;
        pendingValid = true;
        return;
    }

    if (exceedsThreshold (currentLength, d))
        startFade (d);
}

void CrossfadeDelay::startFade (float length) noexcept
{
    oldLength = currentLength;
    currentLength = length;
    fadePosition = 0.0f;
    // At 48000 Hz the fade lasts 4800 samples, a step of about 0.000208.
    fadeStep = (float) (1.0 / std::max (0.1 * fadeRate, 1.0));
    newReadState = 0.0;
    fading = true;
}

void CrossfadeDelay::advanceFade() noexcept
{
    fadePosition += fadeStep;

    if (fadePosition < 1.0f)
        return;

    oldLength = currentLength;
    fadePosition = 1.0f;
    fading = false;
    // The new length now plays through the steady path, which reads with oldReadState, so the new
    // read's allpass state carries over to it.
    oldReadState = newReadState;
    newReadState = 0.0;

    if (pendingValid)
    {
        pendingValid = false;
        const float next = std::isfinite (pendingLength) ? std::max (pendingLength, 1.0f) : currentLength;
        fadeRate = std::max (fadeRate, 1.0);

        // A pending length is checked against the threshold only now, so a late small request is
        // dropped.
        if (exceedsThreshold (currentLength, next))
            startFade (next);
    }
}

float CrossfadeDelay::readFading (float offset, bool cubic) noexcept
{
    const float s = smoothstep (fadePosition);
    // Both reads come before advanceFade, which may end the fade and move oldLength.
    const float a = cubic ? line.readCubic (offset + oldLength) : line.readLinear (offset + oldLength);
    const float b = cubic ? line.readCubic (offset + currentLength) : line.readLinear (offset + currentLength);
    advanceFade();
    const float y = a + (b - a) * s;
    return std::isfinite (y) ? y : 0.0f;
}

float CrossfadeDelay::readAllpassInterpolated (float offset) noexcept
{
    if (! fading)
        return line.readAllpassInterpolated (oldReadState, offset + currentLength);

    const float s = smoothstep (fadePosition);
    const float a = line.readAllpassInterpolated (oldReadState, offset + oldLength);
    const float b = line.readAllpassInterpolated (newReadState, offset + currentLength);
    advanceFade();
    return a + (b - a) * s;
}
} // namespace zel
