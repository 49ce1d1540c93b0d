#pragma once

#include "reverb/ReverbDelayLine.h"

#include <cmath>
#include <limits>

namespace zel
{
/** A delay read at a length that glides: a new length is reached over 100 ms by crossfading (with
    a smoothstep curve) from a read at the old length to one at the new; a length asked for while a
    glide runs waits and starts its own glide when that one ends. Changes under 0.001 samples are
    ignored.

    resize allocates; everything else is real-time safe. Audio thread. */
class GlideDelayLine
{
public:
    /** Holds capacity samples, emptied; the lengths stay. Allocates. */
    void resize (int capacity)
    {
        line.resize (capacity);
        placeLengthTap();
    }

    /** Forgets what was written, ends any glide and drops a waiting length. */
    void empty() noexcept;

    /** Appends one sample; a non-finite sample is stored as 0. */
    void write (float x) noexcept { line.write (x); }

    /** write for a value that ReverbDelayLine::storable has already passed. */
    [[gnu::always_inline]] void writeStorable (float x) noexcept { line.writeStorable (x); }

    /** Reads delay samples back (clamped into the buffer; 1 is the newest sample), linear or
        Catmull-Rom. */
    [[gnu::always_inline]] float read (float delay, bool cubic) const noexcept
    {
        const float top = (float) (line.getSize() - 4);
        const float lowest = cubic ? 2.0f : 1.0f;
        const float d = std::isfinite (delay) ? std::max (lowest, std::min (delay, top)) : lowest;
        return cubic ? line.readCubic (d) : line.readLinear (d);
    }

    /** Asks for a new length in samples; immediate jumps to it. */
    void setLength (float length, double sampleRate, bool immediate) noexcept;

    /** Reads at the current length plus offset, crossfaded from the old length while a glide runs,
        and advances the glide. */
    [[gnu::always_inline]] float glideRead (float offset) noexcept
    {
        const float y = read (currentLength + offset, true);

        if (glidePhase >= 1.0f)
            return y;

        return glideStep (offset, y);
    }

    /** The four samples and the fraction that glideRead (offset) interpolates while no glide runs:
        callers that read many lines gather these and run the interpolation of all of them in one
        loop (ReverbDelayLine::catmullRom, then 0 for a non-finite result), exactly as glideRead. */
    [[gnu::always_inline]] void steadyCubicPoints (float offset, float& p0, float& p1, float& p2, float& p3,
                                                   float& fraction) const noexcept
    {
        const float top = (float) (line.getSize() - 4);
        const float delay = currentLength + offset;
        const float d = std::isfinite (delay) ? std::max (2.0f, std::min (delay, top)) : 2.0f;
        // d is within the line's cubic range already (2 for an unsized line, which reads zeros, as
        // readCubic gives), so this is the position cubicTap (d) gives.
        const ReverbDelayLine::CubicTap at { (int) d, d - (float) (int) d };
        line.cubicPoints (at, p0, p1, p2, p3);
        fraction = at.fraction;
    }

    /** glideRead (0): the read at the current length, from a position worked out when the length
        changes. */
    [[gnu::always_inline]] float glideReadAtLength() noexcept
    {
        if (glidePhase < 1.0f)
            return glideRead (0.0f);

        return line.readCubic (lengthTap);
    }

    float getCurrentLength() const noexcept { return currentLength; }
    float getOldLength() const noexcept { return oldLength; }
    bool isGliding() const noexcept { return glidePhase < 1.0f; }
    bool hasPendingLength() const noexcept { return pendingFlag; }
    int getCapacity() const noexcept { return line.getSize(); }

private:
    float glideStep (float offset, float current) noexcept;

    /** lengthTap for the current length and the line's size: where read (currentLength, true)
        reads (the clamp leaves the position within the line's cubic range). */
    void placeLengthTap() noexcept
    {
        const float top = (float) (line.getSize() - 4);
        const float d = std::isfinite (currentLength) ? std::max (2.0f, std::min (currentLength, top)) : 2.0f;
        lengthTap = { (int) d, d - (float) (int) d };
    }

    ReverbDelayLine line;
    float oldLength = 1.0f, currentLength = 1.0f, pendingLength = 1.0f;
    float glidePhase = 1.0f, glideIncrement = 1.0f;
    bool pendingFlag = false;
    ReverbDelayLine::CubicTap lengthTap;
};

/** A Schroeder allpass on a GlideDelayLine whose length follows the decay time: its own ring-down
    lasts at most a quarter of the decay, within maxLength. A new length glides, unless the allpass
    was just restarted. The tank's nested stages use its parts (updateLength, read, write) around
    an inner allpass.

    Real-time safe once its line is sized. Audio thread. */
class GlideAllpass
{
public:
    GlideDelayLine line;
    /** The longest length, in samples: the length at long decays. */
    float maxLength = 1.0f;

    /** The length for a gain and decay, within maxLength: the whole of it for a decay of 0 or a
        gain near 0. */
    static float allpassLength (float maxLength, float gain, float decaySeconds, double sampleRate) noexcept;

    /** Jumps to maxLength without a glide, and lets the next length apply without one too. */
    void restart (double sampleRate) noexcept;

    /** The next change of length jumps instead of gliding. */
    void applyNextLengthAtOnce() noexcept { restartPending = true; }

    /** Retunes the line for these settings: recomputed only when one of them changes. The steady
        case is defined here so that the per-sample loops inline it. */
    [[gnu::always_inline]] void updateLength (float gain, float decaySeconds, double sampleRate) noexcept
    {
        if (gain == keyGain && decaySeconds == keyDecay && (float) sampleRate == keyRate && maxLength == keyMaxLength
            && length == appliedLength)
        {
            restartPending = false;
            return;
        }

        retune (gain, decaySeconds, sampleRate);
    }

    /** True when updateLength with these settings would change nothing, so callers that know them
        unchanged since may call processSteady instead of process. */
    bool isSteadyFor (float gain, float decaySeconds, double sampleRate) const noexcept
    {
        return gain == keyGain && decaySeconds == keyDecay && (float) sampleRate == keyRate && maxLength == keyMaxLength
            && length == appliedLength && ! restartPending;
    }

    /** process without updateLength, for an allpass steady for these settings. */
    [[gnu::always_inline]] float processSteady (float x, float gain) noexcept
    {
        const float v = line.glideReadAtLength() - gain * x;
        line.write (gain * v + x);
        return v;
    }

    /** One sample through the allpass. */
    [[gnu::always_inline]] float process (float x, float gain, float decaySeconds, double sampleRate) noexcept
    {
        updateLength (gain, decaySeconds, sampleRate);
        const float v = line.glideReadAtLength() - gain * x;
        line.write (gain * v + x);
        return v;
    }

    float getLength() const noexcept { return length; }

private:
    static constexpr float unset = std::numeric_limits<float>::quiet_NaN();

    void retune (float gain, float decaySeconds, double sampleRate) noexcept;

    float keyGain = unset, keyDecay = unset, keyRate = unset, keyMaxLength = unset;
    float length = 1.0f, appliedLength = 1.0f;
    bool restartPending = true;
};
} // namespace zel
