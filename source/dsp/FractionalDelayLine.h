#pragma once

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace zel
{
/** A one-channel delay line for delays that move every sample. Its reads interpolate with the
    same arithmetic as juce::dsp::DelayLine (linear, or third-order Lagrange with JUCE's shift of
    the four points), so it gives the same samples; but it inlines, wraps with a power-of-two mask
    and keeps no read position, so a voice that is not heard may skip its reads and only push.

    A delay counts from the newest pushed sample: 0 reads the sample just pushed. A unit that reads
    before it pushes asks for one sample less.

    `reset` clears nothing: every point of a read older than the pushes since then reads as 0,
    exactly as a cleared ring would give it, so a reset costs the same whatever the line's length.
    The reset puts the newest sample at the ring's start, so the pushes since count themselves, until
    the ring has turned once and holds only samples pushed since. A line not pushed to since it was
    sized holds zeros, which read as they stand.

    Audio thread only, apart from `setMaximumDelayInSamples` (which allocates). */
class FractionalDelayLine
{
public:
    FractionalDelayLine() { setMaximumDelayInSamples (0); }

    /** Sizes the ring for delays up to `maxDelaySamples` (at least 3) and clears it. Allocates. */
    void setMaximumDelayInSamples (int maxDelaySamples)
    {
        const int longest = std::max (3, maxDelaySamples);
        size_t size = 4;

        // Room for the three points a Lagrange read takes beyond the longest delay.
        while (size < (size_t) longest + 4)
            size *= 2;

        buffer.assign (size, 0.0f);
        mask = (int) size - 1;
        maxDelay = (float) longest;
        newest = 0;
        forgetting = turned = false;
    }

    int getMaximumDelayInSamples() const noexcept { return (int) maxDelay; }

    /** From now on, every sample pushed before reads as 0. Clears nothing. */
    void reset() noexcept
    {
        // Only a line pushed to since it was sized or last reset has samples to forget.
        if (newest != 0 || turned)
            forgetting = true;

        newest = 0;
        turned = false;
    }

    /** True when the samples up to `age` pushes before the newest (0 the newest) were all pushed
        since the reset (or the line holds zeros there), so a read may take them as they stand. */
    bool holdsSinceReset (int age) const noexcept { return ! forgetting || age < pushesSinceReset(); }

    void pushSample (float sample) noexcept
    {
        // The ring runs backwards, so a read's four points lie at rising indices.
        newest = (newest - 1) & mask;
        buffer[(size_t) newest] = sample;

        if (newest == 0)
            turnedRound();
    }

    /** Where a Lagrange read takes its four points and how it weighs them. */
    struct LagrangeTap
    {
        int whole = 0;
        float frac = 0.0f;
        float c1 = 1.0f, c2 = 0.0f, c3 = 0.0f, c4 = 0.0f;
    };

    /** Works out a third-order Lagrange read, for a delay that stays put and is read many times. */
    LagrangeTap makeLagrangeTap (float delaySamples) const noexcept { return lagrangeTapAt (limit (delaySamples)); }

    /** The Lagrange read of a delay already limited to the line (not negative, not NaN). */
    static LagrangeTap lagrangeTapAt (float delay) noexcept
    {
        LagrangeTap tap;
        tap.whole = (int) delay; // the floor, as the delay is not negative
        tap.frac = delay - (float) tap.whole;

        // Centre the four points on the delay, as JUCE does, once there is a sample before it.
        if (tap.whole >= 1)
        {
            tap.frac += 1.0f;
            --tap.whole;
        }

        const float d1 = tap.frac - 1.0f;
        const float d2 = tap.frac - 2.0f;
        const float d3 = tap.frac - 3.0f;

        tap.c1 = -d1 * d2 * d3 / 6.0f;
        tap.c2 = d2 * d3 * 0.5f;
        tap.c3 = -d1 * d3 * 0.5f;
        tap.c4 = d1 * d2 / 6.0f;
        return tap;
    }

    float readLagrange (const LagrangeTap& tap) const noexcept
    {
        if (holdsSinceReset (tap.whole + 3))
            return weighLagrange (tap, [this] (int age) { return at (newest + age); });

        return weighLagrange (tap, [this] (int age) { return pointSinceReset (age); });
    }

    /** Third-order Lagrange read. */
    float readLagrange (float delaySamples) const noexcept { return readLagrange (makeLagrangeTap (delaySamples)); }

    /** True when the four points of every Lagrange tap whose `whole` lies in first .. last sit
        in one stretch of the ring, so pointsAt may reach them without wrapping; `start` then
        holds where whole 0 starts in the ring (taps that all lie a turn on are moved back). */
    bool pointsContiguous (int firstWhole, int lastWhole, int& start) const noexcept
    {
        start = newest + firstWhole > mask ? newest - (mask + 1) : newest;
        return firstWhole <= lastWhole && start + firstWhole >= 0 && start + lastWhole + 3 <= mask;
    }

    /** The four points of a tap, for a `whole` that pointsContiguous has passed with `start`. */
    const float* pointsAt (int start, int whole) const noexcept { return buffer.data() + start + whole; }

    /** pushSample of each sample in turn. */
    void pushRun (const float* samples, int numSamples) noexcept
    {
        // The ring runs backwards: the run lands reversed below the newest sample. A run that
        // reaches the ring's start (and turns round it) goes sample by sample.
        if (newest - numSamples <= 0)
        {
            for (int i = 0; i < numSamples; ++i)
                pushSample (samples[i]);

            return;
        }

        float* slot = buffer.data() + newest - 1;
        int i = 0;

#if JUCE_USE_SSE_INTRINSICS
        // Four at a time, reversed in the register.
        for (; i + 4 <= numSamples; i += 4)
        {
            const __m128 run = _mm_loadu_ps (samples + i);
            _mm_storeu_ps (slot - i - 3, _mm_shuffle_ps (run, run, _MM_SHUFFLE (0, 1, 2, 3)));
        }
#endif

        for (; i < numSamples; ++i)
            slot[-i] = samples[i];

        newest -= numSamples;
    }

    /** Where a linear read takes its two points and how it weighs them. */
    struct LinearTap
    {
        int whole = 0;
        float frac = 0.0f;
    };

    /** Works out a linear read, for a delay that stays put and is read many times. */
    LinearTap makeLinearTap (float delaySamples) const noexcept
    {
        const float delay = limit (delaySamples);
        const int whole = (int) delay;
        return { whole, delay - (float) whole };
    }

    float readLinear (const LinearTap& tap) const noexcept
    {
        if (holdsSinceReset (tap.whole + 1))
            return weighLinear (at (newest + tap.whole), at (newest + tap.whole + 1), tap.frac);

        return weighLinear (pointSinceReset (tap.whole), pointSinceReset (tap.whole + 1), tap.frac);
    }

    /** The linear reads of a run of numSamples samples about to be pushed, each read as readLinear
        reads it right after its own sample's push, for a tap that reaches behind the whole run
        (tap.whole >= numSamples): every read then finds samples already in the line, so the
        reads may come first and the run be pushed after them. The caller makes sure that the
        line holds the tap's points since the reset (holdsSinceReset (tap.whole)), as a run
        inside a block does not change that. */
    void readLinearBeforeRun (const LinearTap& tap, float* output, int numSamples) const noexcept
    {
        // Read i takes its first point at newest + whole - 1 - i and its second just above it.
        const int top = newest + tap.whole - 1;
        int i = 0;

        jassert (holdsSinceReset (tap.whole));

        if (top - numSamples + 1 >= 0 && top + 1 <= mask)
        {
            const float* point = buffer.data() + top;

#if JUCE_USE_SSE_INTRINSICS
            const __m128 frac = _mm_set1_ps (tap.frac);

            for (; i + 4 <= numSamples; i += 4)
            {
                const __m128 first = _mm_loadu_ps (point - i - 3);
                const __m128 second = _mm_loadu_ps (point - i - 2);
                const __m128 read = _mm_add_ps (first, _mm_mul_ps (frac, _mm_sub_ps (second, first)));
                _mm_storeu_ps (output + i, _mm_shuffle_ps (read, read, _MM_SHUFFLE (0, 1, 2, 3)));
            }
#endif

            for (; i < numSamples; ++i)
                output[i] = point[-i] + tap.frac * (point[1 - i] - point[-i]);

            return;
        }

        for (; i < numSamples; ++i)
        {
            const float value1 = at (top - i);
            output[i] = value1 + tap.frac * (at (top - i + 1) - value1);
        }
    }

    /** Linear read. */
    float readLinear (float delaySamples) const noexcept
    {
        return readLinear (makeLinearTap (delaySamples));
    }

    /** makeLinearTap of each delay of a run, into its whole and fractional parts. */
    void makeLinearTaps (const float* delaySamples, int* whole, float* frac, int numSamples) const noexcept
    {
        int i = 0;

#if JUCE_USE_SSE_INTRINSICS
        // Four at a time: limit as a mask (a NaN fails the comparison) and a minimum that keeps the
        // delay where it is below the longest; the whole part truncated, as the cast does.
        const __m128 longest = _mm_set1_ps (maxDelay);

        for (; i + 4 <= numSamples; i += 4)
        {
            const __m128 delay = _mm_loadu_ps (delaySamples + i);
            const __m128 limited = _mm_and_ps (_mm_cmpgt_ps (delay, _mm_setzero_ps()), _mm_min_ps (longest, delay));
            const __m128i wholePart = _mm_cvttps_epi32 (limited);
            _mm_storeu_si128 (reinterpret_cast<__m128i*> (whole + i), wholePart);
            _mm_storeu_ps (frac + i, _mm_sub_ps (limited, _mm_cvtepi32_ps (wholePart)));
        }
#endif

        for (; i < numSamples; ++i)
        {
            const auto tap = makeLinearTap (delaySamples[i]);
            whole[i] = tap.whole;
            frac[i] = tap.frac;
        }
    }

    /** pushSample of each sample of a run, each followed by readLinear at that sample's own delay:
        the same reads, without a call per sample. `output` may be `samples`. */
    void pushAndReadLinearRun (const float* samples, const float* delaySamples, float* output, int numSamples) noexcept
    {
        constexpr int chunk = 64;
        int whole[chunk];
        float frac[chunk];

        for (int start = 0; start < numSamples; start += chunk)
        {
            const int count = std::min (chunk, numSamples - start);
            makeLinearTaps (delaySamples + start, whole, frac, count);

            // Until every read finds pushes since the reset, each read looks at its points' ages.
            if (forgetting)
            {
                for (int i = 0; i < count; ++i)
                {
                    pushSample (samples[start + i]);
                    output[start + i] =
                        weighLinear (pointSinceReset (whole[i]), pointSinceReset (whole[i] + 1), frac[i]);
                }

                continue;
            }

            // Unsigned indices: the same wrap by the mask, without widening each one's sign.
            const auto wrap = (unsigned) mask;
            auto slot = (unsigned) newest;

            for (int i = 0; i < count; ++i)
            {
                slot = (slot - 1u) & wrap;
                buffer[slot] = samples[start + i];
                const unsigned first = (slot + (unsigned) whole[i]) & wrap;
                const float value1 = buffer[first];
                output[start + i] = value1 + frac[i] * (buffer[(first + 1u) & wrap] - value1);
            }

            newest = (int) slot;

            if (newest == 0) // back at the ring's start: pushed to, though it looks untouched
                turned = true;
        }
    }

    /** A Lagrange read's weighing of its four points: pointAt (age) gives the point `age` pushes
        before the newest. */
    template <typename PointAt> static float weighLagrange (const LagrangeTap& tap, PointAt&& pointAt) noexcept
    {
        const float value1 = pointAt (tap.whole);
        const float value2 = pointAt (tap.whole + 1);
        const float value3 = pointAt (tap.whole + 2);
        const float value4 = pointAt (tap.whole + 3);
        return value1 * tap.c1 + tap.frac * (value2 * tap.c2 + value3 * tap.c3 + value4 * tap.c4);
    }

private:
    static float weighLinear (float value1, float value2, float frac) noexcept
    {
        return value1 + frac * (value2 - value1);
    }

    /** The sample `age` pushes before the newest, or 0 when it was pushed before the reset. */
    float pointSinceReset (int age) const noexcept
    {
        return holdsSinceReset (age) ? at (newest + age) : 0.0f;
    }

    /** While forgetting, the pushes since the reset: fewer than the ring holds, as a turn round it
        ends the forgetting. */
    int pushesSinceReset() const noexcept
    {
        return -newest & mask;
    }

    /** The newest sample reached the ring's start again: every sample in it was pushed since the
        reset (or since the ring was sized). */
    void turnedRound() noexcept
    {
        forgetting = false;
        turned = true;
    }

    /** 0..max, like JUCE's limit; a NaN reads the newest sample. */
    float limit (float delaySamples) const noexcept
    {
        return delaySamples > 0.0f ? std::min (delaySamples, maxDelay) : 0.0f;
    }

    float at (int index) const noexcept
    {
        return buffer[(size_t) (index & mask)];
    }

    std::vector<float> buffer;
    int mask = 0;
    int newest = 0;
    float maxDelay = 3.0f;

    /** Reads weigh the points pushed before the last reset as 0. */
    bool forgetting = false;
    /** The newest sample reached the ring's start since the ring was sized or last reset, so a
        newest sample back at the start means pushes, not none. */
    bool turned = false;
};
} // namespace zel
