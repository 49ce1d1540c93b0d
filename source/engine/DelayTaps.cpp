// The delay engine's read taps: interpolated reads of the delay memory, their placement with the
// spread, the glides between two delays and the spread ramp.

#include "engine/DelayEngine.h"

#include "dsp/DspMath.h"
#include "engine/DelayTypes.h"
#include "engine/FixedTap.h"

namespace
{
using zel::clamp01;

/** Nearest whole sample count of a time, at least 1. */
int samplesFor (double seconds, double sampleRate) noexcept
{
    return juce::jmax (1, (int) std::lround (seconds * sampleRate));
}
} // namespace

float zel::readDelayLine (const float* m, int delayLength, int writeIndex, int writtenSinceReset,
                          float delaySamples) noexcept
{
    if (delayLength <= 1)
        return 0.0f;

    const double delay = juce::jlimit (1.0, (double) delayLength - 2.0, (double) delaySamples);
    double position = (double) writeIndex - delay;

    if (position < 0.0)
        position += delayLength;

    const int i = (int) position;
    const float f = (float) (position - i);
    const int j = i + 1 == delayLength ? 0 : i + 1;

    // Both samples were written since the reset: the one at i is at most delay + 1 samples old.
    if (delay + 1.0 <= (double) writtenSinceReset)
        return m[i] + (m[j] - m[i]) * f;

    const auto sampleAt = [=] (int index)
    {
        const int age = index < writeIndex ? writeIndex - index : writeIndex - index + delayLength;
        return age <= writtenSinceReset ? m[index] : 0.0f;
    };

    const float a = sampleAt (i);
    return a + (sampleAt (j) - a) * f;
}

float zel::DelayEngine::readDelayInterpolated (int channel, float delaySamples) const noexcept
{
    const auto& e = *currentEngine;

    if (e.delayLength <= 1)
        return 0.0f;

    const auto* m = e.delayMemory.getReadPointer (juce::jlimit (0, e.delayMemory.getNumChannels() - 1, channel));
    return readDelayLine (m, e.delayLength, e.writeIndex, e.writtenSinceReset, delaySamples);
}

namespace
{
/** Where a tap of base delay b reads with a spread offset: the spread never moves a tap by more
    than half its delay or 100 ms. */
float placeTap (float b, float offset, float rate, float maxDelay) noexcept
{
    const float limit = juce::jmin (b * 0.5f, 0.1f * rate);
    return juce::jlimit (1.0f, maxDelay, b + juce::jlimit (-limit, limit, offset));
}

float slapClamp (bool isSlap, float x, float rate) noexcept
{
    return isSlap ? juce::jlimit (0.03f * rate, 0.25f * rate, x) : x;
}
} // namespace

std::pair<float, float> zel::DelayEngine::steadyTapPositions (int type, const zel::LoopSample& s) const noexcept
{
    const bool isSlap = type == zel::slap;
    const float rate = s.sampleRate;

    float base = (isSlap ? juce::jlimit (30.0f, 250.0f, s.delayMs) : s.delayMs) * rate * 0.001f;
    base = base < 1.0f ? 1.0f : juce::jmin (base, s.maxDelay);
    const float b = slapClamp (isSlap, base, rate);

    if (! s.stereo)
        return { placeTap (b, 0.0f, rate, s.maxDelay), 0.0f };

    const float offsetTo = s.spreadTo * rate * 0.001f;
    return { placeTap (b, offsetTo, rate, s.maxDelay), placeTap (b, -offsetTo, rate, s.maxDelay) };
}

std::pair<float, float> zel::DelayEngine::readDelayTaps (int type, const zel::LoopSample& s) const noexcept
{
    const auto& e = *currentEngine;
    const bool isSlap = type == zel::slap;
    const float rate = s.sampleRate;

    if (! s.gliding && ! s.spreadRamping)
    {
        const auto [left, right] = steadyTapPositions (type, s);
        const float l = readDelayInterpolated (0, left);
        return { l, s.stereo ? readDelayInterpolated (1, right) : l };
    }

    float base = (isSlap ? juce::jlimit (30.0f, 250.0f, s.delayMs) : s.delayMs) * rate * 0.001f;
    base = base < 1.0f ? 1.0f : juce::jmin (base, s.maxDelay);

    const auto tap = [&] (int channel, float offset)
    {
        if (s.gliding)
            return readDelayInterpolated (channel,
                                          placeTap (slapClamp (isSlap, e.tapDelays[3], rate), offset, rate, s.maxDelay))
                * s.wNew
                + readDelayInterpolated (channel,
                                         placeTap (slapClamp (isSlap, e.tapDelays[2], rate), offset, rate, s.maxDelay))
                * s.wOld;

        return readDelayInterpolated (channel, placeTap (slapClamp (isSlap, base, rate), offset, rate, s.maxDelay));
    };

    if (! s.stereo)
    {
        const float mono = tap (0, 0.0f);
        return { mono, mono };
    }

    // A positive spread delays the left channel and advances the right one.
    const float offsetTo = s.spreadTo * rate * 0.001f;
    float left = tap (0, offsetTo);
    float right = tap (1, -offsetTo);

    if (s.spreadRamping)
    {
        const float offsetFrom = s.spreadFrom * rate * 0.001f;
        left = tap (0, offsetFrom) * s.cosS + left * s.sinS;
        right = tap (1, -offsetFrom) * s.cosS + right * s.sinS;
    }

    return { left, right };
}

void zel::DelayEngine::startDelayGlide (float target, float seconds) noexcept
{
    auto& e = *currentEngine;

    if (! std::isfinite (target) || e.delayLength <= 4)
        return;

    const float t = target < 1.0f ? 1.0f : juce::jmin (target, (float) (e.delayLength - 4));
    const float secs = juce::jlimit (0.01f, 0.12f, seconds);

    if (e.glideCountdown > 0 || e.holdCountdown > 0)
    {
        // Only the newest request survives a running glide or its hold.
        e.pendingGlideTarget = t;
        e.pendingGlideSeconds = secs;
        e.glidePending = true;
        e.tapDelays[1] = t;
        return;
    }

    e.tapDelays[2] = juce::jlimit (1.0f, (float) (e.delayLength - 4), e.tapDelays[0]);
    e.tapDelays[3] = t;
    e.tapDelays[1] = t;
    e.glidePending = false;
    e.pendingGlideTarget = 0.0f;
    e.pendingGlideSeconds = 0.05f;
    e.glideLength = samplesFor ((double) secs, getSampleRate());
    e.glideCountdown = e.glideLength;
}

void zel::DelayEngine::updateSpreadTarget (float s, float sampleRate) noexcept
{
    auto& e = *currentEngine;

    if (std::abs (s - e.spreadTarget) > 0.75f)
    {
        const float present = e.spreadCountdown > 0 ? e.spreadFrom
                + (e.spreadTo - e.spreadFrom)
                    * clamp01 (1.0f - (float) e.spreadCountdown / (float) juce::jmax (1, e.spreadLength))
                                                    : e.spreadValue;
        e.spreadFrom = present;
        e.spreadTo = s;
        e.spreadTarget = s;
        e.spreadLength = juce::jmax (1, (int) std::round (0.04f * sampleRate));
        e.spreadCountdown = e.spreadLength;
    }
    else if (e.spreadCountdown <= 0)
    {
        e.snapSpread (s); // small changes jump
    }
}
