#pragma once

#include "reverb/ReverbDelayLine.h"
#include "reverb/ReverbMath.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace zel
{
template <std::size_t N> class CrossfadeAllpassLanes;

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
        if (isSteadyFor (gain, sampleRate, decaySeconds))
            return step (aActive ? lineA : lineB, currentTap, x, gain);

        return processChanging (x, gain, sampleRate, decaySeconds);
    }

    /** True when a process with these inputs would be a plain step at the current length: no
        change running or due. Plain comparisons: a NaN input takes the longer way, which treats it
        as unchanged too. */
    [[gnu::always_inline]] bool isSteadyFor (float gain, double sampleRate, float decaySeconds) const noexcept
    {
        return phase == 0 && ! fresh && targetLength == appliedTarget && gain == cachedGain
            && (float) sampleRate == cachedSampleRate && decaySeconds == cachedDecay && baseLength == cachedBaseLength;
    }

    /** The gain a step uses: limited to +-0.84, 0 when not finite. */
    static float limitGain (float gain) noexcept
    {
        return std::isfinite (gain) ? std::clamp (gain, -maxGain, maxGain) : 0.0f;
    }

    /** The allpass length for a decay: its own echo train falls by 60 dB in a quarter of the decay
        (at most baseLength). */
    static float decayLength (float baseLength, float gain, double sampleRate, float decaySeconds) noexcept;

    /** Empties both lines and jumps to baseLength; the next process takes its length without a
        crossfade. */
    void restart() noexcept;

    float getCurrentLength() const noexcept { return currentLength; }
    float getTargetLength() const noexcept { return targetLength; }
    /** 0 idle, 1 filling the new line, 2 crossfading. */
    int getPhase() const noexcept { return phase; }

private:
    template <std::size_t> friend class CrossfadeAllpassLanes;

    static constexpr float maxGain = 0.84f;

    ReverbDelayLine& activeLine() noexcept { return aActive ? lineA : lineB; }
    const ReverbDelayLine& activeLine() const noexcept { return aActive ? lineA : lineB; }

    float processChanging (float x, float gain, double sampleRate, float decaySeconds) noexcept;
    void beginChange (float length, double sampleRate) noexcept;

    /** One allpass step reading line at a position. */
    template <typename Position>
    [[gnu::always_inline]] static float step (ReverbDelayLine& line, Position position, float x, float gain) noexcept
    {
        const float g = limitGain (gain);
        const float y = line.readCubic (position) - g * x;
        line.write (g * y + x);
        return std::isfinite (y) ? y : 0.0f;
    }

    /** Moves to a new length and the read position that goes with it. */
    void setCurrentLength (float length) noexcept
    {
        currentLength = length;
        currentTap = lineA.cubicTap (length);
    }

    float cachedGain = -1.0f, cachedSampleRate = -1.0f, cachedDecay = -1.0f, cachedBaseLength = -1.0f;
    float targetLength = 1.0f;
    float appliedTarget = 1.0f, currentLength = 1.0f, newLength = 1.0f, pendingLength = 1.0f;
    float fadePosition = 1.0f, fadeStep = 1.0f;
    int holdRemaining = 0;
    bool aActive = true, pendingValid = false, fresh = true;
    int phase = 0;
    /** Where the active line is read at currentLength. */
    ReverbDelayLine::CubicTap currentTap;
};
} // namespace zel
