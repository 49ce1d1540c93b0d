#pragma once

#include "dsp/DspMath.h"
#include "reverb/ReverbDelayLine.h"

#include <array>
#include <cmath>
#include <cstddef>

namespace zel
{
/** A delay read at a length that may change at any time without a click: a change of more than
    max (2 samples, 0.25 % of the length) crossfades the read from the old length to the new one over
    100 ms with a smoothstep curve; smaller changes are ignored. A change that arrives during a
    crossfade waits and is applied when it ends.

    The owner writes into line (once per sample, usually after reading). resize allocates; the rest
    is real-time safe. Audio thread. */
class CrossfadeDelay
{
public:
    /** The memory; the owner writes into it. */
    ReverbDelayLine line;

    /** Holds up to maxSamples of delay (plus the interpolators' margin); emptied, lengths 1. */
    void resize (int maxSamples);

    /** The rate that sets the 100 ms crossfade, until the next setDelay gives one. */
    void setFadeRate (double sampleRate) noexcept;

    /** Empties the line and sits at length (at least 1) without a crossfade. */
    void clear (float length) noexcept;

    /** Asks for a new length in samples (at least 1). immediate jumps to it and empties the line. */
    void setDelay (float samples, double sampleRate, bool immediate) noexcept;

    /** Reads at the length plus offset (cubic or linear) and advances a running crossfade. The
        steady case is defined here so that the algorithms' per-line loops inline it. */
    [[gnu::always_inline]] float read (float offset, bool cubic) noexcept
    {
        if (! fading)
            return cubic ? line.readCubic (offset + currentLength) : line.readLinear (offset + currentLength);

        return readFading (offset, cubic);
    }

    /** read (offsets[i], true) of every delay in lines into out[i]. While none is crossfading the
        interpolation of all of them runs as one loop the compiler vectorises; the results are
        exactly those of the separate reads. */
    template <std::size_t N>
    [[gnu::always_inline]] static void readCubicLanes (std::array<CrossfadeDelay, N>& lines, const float* offsets,
                                                       float* out) noexcept
    {
        bool anyFading = false;

        for (const auto& delay : lines)
            anyFading = anyFading || delay.fading;

        if (anyFading)
        {
            for (std::size_t i = 0; i < N; ++i)
                out[i] = lines[i].read (offsets[i], true);

            return;
        }

        float p0[N], p1[N], p2[N], p3[N], t[N];

        for (std::size_t i = 0; i < N; ++i)
        {
            const auto& line = lines[i].line;
            const auto at = line.cubicTap (offsets[i] + lines[i].currentLength);
            line.cubicPoints (at, p0[i], p1[i], p2[i], p3[i]);
            t[i] = at.fraction;
        }

        for (std::size_t i = 0; i < N; ++i)
        {
            const float y = ReverbDelayLine::catmullRom (p0[i], p1[i], p2[i], p3[i], t[i]);
            out[i] = std::isfinite (y) ? y : 0.0f;
        }
    }

    /** As read, with allpass-interpolated taps; for lines whose modulation must not dull the top. */
    float readAllpassInterpolated (float offset) noexcept;

    float getCurrentLength() const noexcept { return currentLength; }
    float getOldLength() const noexcept { return oldLength; }
    bool isFading() const noexcept { return fading; }
    bool hasPendingLength() const noexcept { return pendingValid; }

    /** True when a change from a to b is large enough to be heard as a change of length. */
    static bool exceedsThreshold (float a, float b) noexcept;

private:
    float readFading (float offset, bool cubic) noexcept;
    void startFade (float length) noexcept;
    void advanceFade() noexcept;

    double oldReadState = 0.0, newReadState = 0.0;
    float oldLength = 1.0f, currentLength = 1.0f, pendingLength = 1.0f;
    float fadePosition = 1.0f, fadeStep = 1.0f;
    bool fading = false, pendingValid = false;
    double fadeRate = 44100.0;
};
} // namespace zel
