#pragma once

#include "reverb/ReverbDelayLine.h"
#include "reverb/ReverbMath.h"

#include <algorithm>
#include <cmath>

namespace zel
{
/** A Schroeder allpass whose length follows the decay time: at short decays its own echo train
    must die within a quarter of the decay, so the length shrinks below baseLength. A change of
    length fills a second line at the new length while the first still plays, then crossfades to it
    with equal-power weights; changes that arrive meanwhile wait and are applied afterwards.

    The owner calls prepare, then setBaseLength. prepare allocates; the rest is real-time safe.
    Audio thread. */
class CrossfadeAllpass
{
public:
    ReverbDelayLine lineA, lineB;
    /** The length at long decays, in samples. */
    float baseLength = 1.0f;
    /** The longest length the lines can carry, in samples. */
    float maxLength = 1.0e9f;

    /** Sizes both lines for lengths up to maxSeconds at sampleRate, puts baseLength at 1 sample and
        restarts. Allocates. */
    void prepare (double sampleRate, double maxSeconds);

    /** A new length at long decays, at least 1 sample; a non-finite length keeps the old one.
        immediate restarts at it, otherwise the next process moves to it with a crossfade. */
    void setBaseLength (float length, bool immediate) noexcept;

    /** One sample through the allpass; gain is limited to +-0.84. The steady case (same inputs as
        the previous sample, no change of length running) is defined here so that callers inline
        it; everything else goes through processChanging. */
    [[gnu::always_inline]] float process (float x, float gain, double sampleRate, float decaySeconds) noexcept
    {
        if (phase == 0 && ! fresh && targetLength == appliedTarget && sameValue (gain, cachedGain)
            && sameValue ((float) sampleRate, cachedSampleRate) && sameValue (decaySeconds, cachedDecay)
            && sameValue (baseLength, cachedBaseLength))
            return step (aActive ? lineA : lineB, currentLength, x, gain);

        return processChanging (x, gain, sampleRate, decaySeconds);
    }

    /** Empties both lines and jumps to baseLength; the next process takes its length without a
        crossfade. */
    void restart() noexcept;

    float getCurrentLength() const noexcept { return currentLength; }
    float getTargetLength() const noexcept { return targetLength; }
    /** 0 idle, 1 filling the new line, 2 crossfading. */
    int getPhase() const noexcept { return phase; }

private:
    static constexpr float maxGain = 0.84f;

    float processChanging (float x, float gain, double sampleRate, float decaySeconds) noexcept;
    void beginChange (float length, double sampleRate) noexcept;

    [[gnu::always_inline]] static float step (ReverbDelayLine& line, float length, float x, float gain) noexcept
    {
        const float g = std::isfinite (gain) ? std::clamp (gain, -maxGain, maxGain) : 0.0f;
        const float y = line.readCubic (length) - g * x;
        line.write (g * y + x);
        return std::isfinite (y) ? y : 0.0f;
    }

    float cachedGain = -1.0f, cachedSampleRate = -1.0f, cachedDecay = -1.0f, cachedBaseLength = -1.0f;
    float targetLength = 1.0f;
    float appliedTarget = 1.0f, currentLength = 1.0f, newLength = 1.0f, pendingLength = 1.0f;
    float fadePosition = 1.0f, fadeStep = 1.0f;
    int holdRemaining = 0;
    bool aActive = true, pendingValid = false, fresh = true;
    int phase = 0;
};
} // namespace zel
