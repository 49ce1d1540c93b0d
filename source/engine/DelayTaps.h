#pragma once

#include "dsp/DspMath.h"
#include "dsp/LfoMath.h"
#include "engine/DelayMemory.h"
#include "engine/EngineBlock.h"
#include "engine/FixedTap.h"

#include <algorithm>
#include <array>
#include <utility>

namespace zel
{
/** The engine's two read taps: where they read the delay memory, the glides that crossfade from an
    old delay to a new one (with a short hold after each, and only the newest request kept while
    one runs), and the spread that moves the left tap later and the right one earlier, ramped with
    an equal-power crossfade when it jumps.

    Per sample: beginSample fills the sample's glide and spread weights, read gives the two reads,
    endSample moves the glide, hold and spread on. A steady run (no glide, request or spread ramp)
    reads at fixed taps instead, a run at a time.

    prepare and the setters run on the audio thread too; nothing allocates. */
class DelayTaps
{
public:
    /** Takes the rate and the delay memory's length, then resets. */
    void prepare (double sampleRate, int delayLength) noexcept;

    /** Ends any glide, hold or request; the taps stay where they are. */
    void reset() noexcept;

    /** A load: the spread and sync state jump to the parameters', every glide and hold ends and the
        glide and hold lengths take their defaults. */
    void load (float spreadMs, bool syncOn, int noteIndex) noexcept;

    /** Puts every tap at a delay in samples (at least 1) with no glide. */
    void setAllTaps (float delaySamples) noexcept;

    /** This block's delay target in samples: a glide starts when sync or the note changes, or when
        the target moved by more than 4 samples (for a tape-like type only while synced; otherwise
        its reads follow the smoothed time). */
    void followDelay (float targetSamples, bool syncOn, int noteIndex, bool tapeLike) noexcept;

    /** Glides to a delay in samples over seconds (0.01..0.12); while a glide or its hold runs the
        request waits, and a newer one replaces it. */
    void startGlide (float targetSamples, float seconds) noexcept;

    /** The spread in ms: a change of more than 0.75 ms ramps over 40 ms, a smaller one jumps
        (unless a ramp runs). */
    void setSpreadMs (float spreadMs, float sampleRate) noexcept;

    /** Jumps the spread to ms with no ramp. */
    void snapSpread (float spreadMs) noexcept
    {
        spreadTarget = spreadValue = spreadFrom = spreadTo = spreadMs;
        spreadCountdown = 0;
    }

    float getSpreadMs() const noexcept { return spreadValue; }
    bool isSpreadRamping() const noexcept { return spreadCountdown > 0; }

    /** No glide, glide request or spread ramp is under way: the taps can only follow the time. */
    bool isSettled() const noexcept { return glideCountdown <= 0 && ! glidePending && spreadCountdown <= 0; }

    /** The longest delay any tap reads or glides to, in samples. */
    float getLongestTap() const noexcept;

    /** A new block: the fixed taps are worked out again when next asked for. */
    void beginBlock() noexcept { fixedTapsKnown = false; }

    /** The sample's glide weights and spread crossfade, into s. */
    void beginSample (LoopSample& s) const noexcept
    {
        s.spreadRamping = spreadCountdown > 0;

        if (s.spreadRamping)
        {
            const float a = clamp01 (1.0f - (float) spreadCountdown / (float) juce::jmax (1, spreadLength))
                * juce::MathConstants<float>::halfPi;
            s.sinS = sinOfRadians (a);
            s.cosS = cosOfRadians (a);
            s.spreadFrom = spreadFrom;
            s.spreadTo = spreadTo;
        }
        else
        {
            s.sinS = 1.0f;
            s.cosS = 0.0f;
            s.spreadFrom = s.spreadTo = spreadValue;
        }

        s.gliding = glideCountdown > 0;

        if (s.gliding)
        {
            s.wNew = smoothstep (clamp01 (1.0f - (float) glideCountdown / (float) juce::jmax (1, glideLength)));
            s.wOld = 1.0f - s.wNew;
        }
        else
        {
            s.wOld = 1.0f;
            s.wNew = 0.0f;
        }
    }

    /** The two reads of one sample of a type, with its glide and spread weights. */
    std::pair<float, float> read (const DelayMemory& memory, int type, const LoopSample& s) const noexcept;

    /** The two reads of one sample while the block's controls hold still and neither a glide nor a
        spread ramp runs: at the block's fixed taps. */
    std::pair<float, float> readFixed (const DelayMemory& memory, int type, const LoopSample& s) noexcept
    {
        const auto& taps = fixedTapsFor (memory, type, s);
        const float left = readFixedTap (memory, taps[0], 0);
        return { left, s.stereo ? readFixedTap (memory, taps[1], 1) : left };
    }

    /** Moves the glide, its hold and the spread ramp on by a sample; a tap that does not glide
        follows the delay time cur (the last requested one too, unless synced). */
    void endSample (bool gliding, float cur, bool synced) noexcept
    {
        if (gliding)
        {
            if (--glideCountdown <= 0)
            {
                glideCountdown = 0;
                tapDelays[0] = tapDelays[3];
                tapDelays[2] = tapDelays[0];
                tapDelays[3] = tapDelays[0];
                holdCountdown = holdLength;
            }
        }
        else
        {
            tapDelays[0] = cur;

            if (! synced)
                tapDelays[1] = cur;
        }

        if (holdCountdown > 0 && --holdCountdown == 0 && glidePending)
        {
            glidePending = false;
            startGlide (pendingGlideTarget, pendingGlideSeconds);
        }

        if (spreadCountdown > 0 && --spreadCountdown <= 0)
        {
            spreadCountdown = 0;
            spreadValue = spreadTo;
            spreadFrom = spreadTo = spreadValue;
        }
    }

    /** How many samples from now a steady run may read before it would read its own writes. */
    int steadyRunLimit (const DelayMemory& memory, int type, const LoopSample& s) noexcept
    {
        const auto& taps = fixedTapsFor (memory, type, s);
        return (s.stereo ? juce::jmin (taps[0].back, taps[1].back) : taps[0].back) - 1;
    }

    /** The reads of a steady run of n samples at the fixed taps (steadyRunLimit worked them out). */
    void readSteadyRun (const DelayMemory& memory, bool stereo, float* left, float* right, int n) const noexcept
    {
        readRun (memory, fixedTaps[0], 0, left, n);

        if (stereo)
            readRun (memory, fixedTaps[1], 1, right, n);
        else
            std::copy (left, left + n, right);
    }

    /** The end of a steady run of n samples: the taps sit at cur, a hold runs down. */
    void endSteadyRun (int n, float cur, bool synced) noexcept
    {
        tapDelays[0] = cur;

        if (! synced)
            tapDelays[1] = cur;

        holdCountdown = juce::jmax (0, holdCountdown - n);
    }

    /** Where the two taps read while neither a glide nor a spread ramp runs. */
    static std::pair<float, float> steadyPositions (int type, const LoopSample& s) noexcept;

private:
    const std::array<FixedTap, 2>& fixedTapsFor (const DelayMemory& memory, int type, const LoopSample& s) noexcept
    {
        if (! fixedTapsKnown)
        {
            const auto [left, right] = steadyPositions (type, s);
            fixedTaps = { FixedTap (left, memory.getLength()), FixedTap (right, memory.getLength()) };
            fixedTapsKnown = true;
        }

        return fixedTaps;
    }

    static float readFixedTap (const DelayMemory& memory, const FixedTap& tap, int channel) noexcept
    {
        if (! tap.allWritten (memory.getWrittenSinceReset()))
            return memory.read (channel, tap.delay);

        const int length = memory.getLength();
        const float* m = memory.getReadPointer (channel);
        int older = memory.getWriteIndex() - tap.back;

        if (older < 0)
            older += length;

        const int newer = older + 1 == length ? 0 : older + 1;
        return m[older] + (m[newer] - m[older]) * tap.fraction;
    }

    static void readRun (const DelayMemory& memory, const FixedTap& tap, int channel, float* out, int n) noexcept
    {
        const int length = memory.getLength();
        const float* m = memory.getReadPointer (channel);
        const int written = memory.getWrittenSinceReset();
        int j = 0;

        // Memory older than the last reset reads as silence: a read whose two samples are both
        // older is 0 without looking, the read or two across the reset's edge take the full read,
        // and from there on every read lies in written memory.
        for (int w = memory.getWriteIndex(); j < n; ++j)
        {
            const int writtenNow = juce::jmin (written + j, length);

            if (tap.allWritten (writtenNow))
                break;

            out[j] = writtenNow < tap.back - 1 ? 0.0f : readDelayLine (m, length, w, writtenNow, tap.delay);
            w = w + 1 == length ? 0 : w + 1;
        }

        int older = memory.getWriteIndex() + j - tap.back;

        if (older < 0)
            older += length;
        else if (older >= length)
            older -= length;

        // Stretches where both samples of each read lie in order in the line, and the one read
        // that pairs the line's last sample with its first.
        while (j < n)
        {
            const int stretch = juce::jmin (n - j, length - 1 - older);

            if (stretch <= 0)
            {
                out[j++] = m[older] + (m[0] - m[older]) * tap.fraction;
                older = 0;
                continue;
            }

            interpolateStretch (m + older, tap.fraction, out + j, stretch);
            j += stretch;
            older += stretch;
        }
    }

    /** out[k] = line[k] + (line[k + 1] - line[k]) * fraction for k < n, four at a time. */
    static void interpolateStretch (const float* line, float fraction, float* out, int n) noexcept
    {
        int k = 0;

#if JUCE_USE_SSE_INTRINSICS
        const __m128 f = _mm_set1_ps (fraction);

        for (; k + 4 <= n; k += 4)
        {
            const __m128 a = _mm_loadu_ps (line + k), b = _mm_loadu_ps (line + k + 1);
            _mm_storeu_ps (out + k, _mm_add_ps (a, _mm_mul_ps (_mm_sub_ps (b, a), f)));
        }
#endif

        for (; k < n; ++k)
            out[k] = line[k] + (line[k + 1] - line[k]) * fraction;
    }

    double sampleRate = 44100.0;
    int maxTap = 1;

    // Taps in samples: [0] current, [1] last requested, [2] glide start, [3] glide end.
    std::array<float, 4> tapDelays {};
    int glideCountdown = 0, glideLength = 1, holdCountdown = 0, holdLength = 1;
    bool glidePending = false;
    float pendingGlideTarget = 0.0f, pendingGlideSeconds = 0.05f;
    bool syncOn = false;
    int noteIndex = -1;

    // Spread (ms): while spreadCountdown runs, the spread moves from spreadFrom to spreadTo.
    float spreadTarget = 0.0f, spreadValue = 0.0f, spreadFrom = 0.0f, spreadTo = 0.0f;
    int spreadCountdown = 0;
    int spreadLength = 1;

    std::array<FixedTap, 2> fixedTaps {};
    bool fixedTapsKnown = false;
};
} // namespace zel
