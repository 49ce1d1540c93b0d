/*
 * Places the two read taps in the delay memory and reads them sample by sample. A delay change
 * becomes a glide that crossfades reads at the old and new delay, followed by a short hold. A
 * request that arrives meanwhile waits until endSample ends the hold. Spread moves the left tap
 * later and the right one earlier, and a large spread change crossfades reads at the old and new
 * offsets.
 */
#include "engine/DelayTaps.h"

#include "engine/DelayTypes.h"

#include <algorithm>

namespace
{
/** Nearest whole sample count of a time, at least 1. */
int samplesFor (double seconds, double sampleRate) noexcept
{
    // At 44100 Hz, 0.04 s gives 1764 samples; tiny times still give 1.
    return juce::jmax (1, (int) std::lround (seconds * sampleRate));
}

/** Where a tap of base delay b reads with a spread offset: the spread never moves a tap by more
    than half its delay or 100 ms. */
float placeTap (float b, float offset, float rate, float maxDelay) noexcept
{
    // With b at 1000 samples and 48000 Hz the limit is min(500, 4800) = 500, so an offset of 800
    // places the tap at 1500.
    const float limit = juce::jmin (b * 0.5f, 0.1f * rate);
    return juce::jlimit (1.0f, maxDelay, b + juce::jlimit (-limit, limit, offset));
}

float slapClamp (bool isSlap, float x, float rate) noexcept
{
    // Slap delays stay between 30 and 250 ms worth of samples before any spread is added.
    return isSlap ? juce::jlimit (0.03f * rate, 0.25f * rate, x) : x;
}
} // namespace

void zel::DelayTaps::prepare (double newSampleRate, int delayLength) noexcept
{
    sampleRate = newSampleRate;
    maxTap = delayLength - 4;
    reset();
}

void zel::DelayTaps::reset() noexcept
{
    glideCountdown = 0;
    holdCountdown = 0;
    glidePending = false;
    pendingGlideTarget = 0.0f;
    pendingGlideSeconds = 0.05f;
}

void zel::DelayTaps::load (float spreadMs, bool newSyncOn, int newNoteIndex) noexcept
{
    syncOn = newSyncOn;
    noteIndex = newNoteIndex;
    snapSpread (spreadMs);
    // spreadLength is set for the next ramp, since snapSpread has already ended any running one.
    spreadLength = samplesFor (0.04, sampleRate);
    reset();
    glideLength = samplesFor (0.05, sampleRate);
    holdLength = samplesFor (0.006, sampleRate);
}

void zel::DelayTaps::setAllTaps (float delaySamples) noexcept
{
    tapDelays.fill (juce::jmax (1.0f, juce::jmin (delaySamples, (float) maxTap)));
}

float zel::DelayTaps::getLongestTap() const noexcept
{
    return *std::max_element (tapDelays.begin(), tapDelays.end());
}

void zel::DelayTaps::followDelay (float n, bool newSyncOn, int newNoteIndex, bool tapeLike) noexcept
{
    // Measured against the last requested delay, so a queued request counts as where the taps are
    // headed.
    const float dN = std::abs (n - tapDelays[1]);
    const bool changed = newSyncOn != syncOn || (newSyncOn && newNoteIndex != noteIndex);

    // A sync switch or a new note while synced glides over 75 ms; a move of more than 4 samples
    // glides over 50 ms.
    if (newSyncOn)
    {
        if (changed)
            startGlide (n, 0.075f);
        else if (dN > 4.0f)
            startGlide (n, 0.05f);
    }
    else if (! tapeLike && dN > 4.0f)
    {
        startGlide (n, changed ? 0.075f : 0.05f);
    }

    syncOn = newSyncOn;
    noteIndex = newNoteIndex;
}

void zel::DelayTaps::startGlide (float target, float seconds) noexcept
{
    // A non-finite target, or a memory too short for any tap, starts nothing.
    if (! std::isfinite (target) || maxTap <= 0)
        return;

    const float t = target < 1.0f ? 1.0f : juce::jmin (target, (float) maxTap);
    const float secs = juce::jlimit (0.01f, 0.12f, seconds);

    if (glideCountdown > 0 || holdCountdown > 0)
    {
        // Only the newest request survives a running glide or its hold.
        pendingGlideTarget = t;
        pendingGlideSeconds = secs;
        glidePending = true;
        // [1] takes the queued target so that followDelay measures later moves against it.
        tapDelays[1] = t;
        return;
    }

    // Glides run from the current tap, so going from 4800 to 9600 samples over 0.05 s at 48000 Hz
    // crossfades across 2400 samples.
    tapDelays[2] = juce::jlimit (1.0f, (float) maxTap, tapDelays[0]);
    tapDelays[3] = t;
    tapDelays[1] = t;
    glidePending = false;
    pendingGlideTarget = 0.0f;
    pendingGlideSeconds = 0.05f;
    glideLength = samplesFor ((double) secs, sampleRate);
    glideCountdown = glideLength;
}

void zel::DelayTaps::setSpreadMs (float s, float rate) noexcept
{
    if (std::abs (s - spreadTarget) > 0.75f)
    {
        // The running ramp's present spread, so a new ramp starts where the old one is: going from
        // 0 to 10 ms with 960 of 1920 samples left gives 5.
        const float present = spreadCountdown > 0 ? spreadFrom
                + (spreadTo - spreadFrom)
                    * clamp01 (1.0f - (float) spreadCountdown / (float) juce::jmax (1, spreadLength))
                                                  : spreadValue;
        spreadFrom = present;
        spreadTo = s;
        spreadTarget = s;
        spreadLength = juce::jmax (1, (int) std::round (0.04f * rate));
        spreadCountdown = spreadLength;
    }
    else if (spreadCountdown <= 0)
    {
        snapSpread (s); // small changes jump
    }
}

std::pair<float, float> zel::DelayTaps::steadyPositions (int type, const LoopSample& s) noexcept
{
    const bool isSlap = type == slap;
    const float rate = s.sampleRate;

    float base = (isSlap ? juce::jlimit (30.0f, 250.0f, s.delayMs) : s.delayMs) * rate * 0.001f;
    // At 48000 Hz a 500 ms delay gives 24000 samples, kept between 1 and maxDelay.
    base = base < 1.0f ? 1.0f : juce::jmin (base, s.maxDelay);
    const float b = slapClamp (isSlap, base, rate);

    if (! s.stereo)
        return { placeTap (b, 0.0f, rate, s.maxDelay), 0.0f };

    const float offsetTo = s.spreadTo * rate * 0.001f;
    return { placeTap (b, offsetTo, rate, s.maxDelay), placeTap (b, -offsetTo, rate, s.maxDelay) };
}

std::pair<float, float> zel::DelayTaps::read (const DelayMemory& memory, int type, const LoopSample& s) const noexcept
{
    const bool isSlap = type == slap;
    const float rate = s.sampleRate;

    if (! s.gliding && ! s.spreadRamping)
    {
        const auto [left, right] = steadyPositions (type, s);
        const float l = memory.read (0, left);
        return { l, s.stereo ? memory.read (1, right) : l };
    }

    float base = (isSlap ? juce::jlimit (30.0f, 250.0f, s.delayMs) : s.delayMs) * rate * 0.001f;
    base = base < 1.0f ? 1.0f : juce::jmin (base, s.maxDelay);

    const auto tap = [&] (int channel, float offset)
    {
        if (s.gliding)
            return memory.read (channel, placeTap (slapClamp (isSlap, tapDelays[3], rate), offset, rate, s.maxDelay))
                * s.wNew
                + memory.read (channel, placeTap (slapClamp (isSlap, tapDelays[2], rate), offset, rate, s.maxDelay))
                * s.wOld;

        return memory.read (channel, placeTap (slapClamp (isSlap, base, rate), offset, rate, s.maxDelay));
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
        // At the ramp's start cosS is 1 and sinS is 0, so only the old spread's read is heard; by
        // its end only the new one's is heard.
        left = tap (0, offsetFrom) * s.cosS + left * s.sinS;
        right = tap (1, -offsetFrom) * s.cosS + right * s.sinS;
    }

    return { left, right };
}
