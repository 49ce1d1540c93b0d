#pragma once

#include "dsp/DspMath.h"

#include <juce_audio_basics/juce_audio_basics.h>

#if JUCE_USE_SSE_INTRINSICS
#include <emmintrin.h>
#endif

#include <array>
#include <limits>

namespace zel
{
/** The interpolated read of a delay line of delayLength samples, delaySamples (limited to
    1..delayLength - 2) behind writeIndex; samples older than writtenSinceReset read as silence. */
float readDelayLine (const float* memory, int delayLength, int writeIndex, int writtenSinceReset,
                     float delaySamples) noexcept;

/** The engine's delay memory: one line per channel, a shared write index and how much has been
    written since the last reset. A reset clears nothing: everything written before it reads as
    silence, so a reset costs the same at any sample rate.

    prepare allocates; everything else runs on the audio thread. */
class DelayMemory
{
public:
    /** Sizes both lines to lengthSamples, clears them and resets. */
    void prepare (int lengthSamples);

    /** From now on everything written reads as silence; the write starts at the line's start. */
    void reset() noexcept
    {
        writeIndex = 0;
        writtenSinceReset = 0;
    }

    bool isPrepared() const noexcept { return length > 4 && memory.getNumChannels() >= 2; }
    int getLength() const noexcept { return length; }
    int getWriteIndex() const noexcept { return writeIndex; }
    int getWrittenSinceReset() const noexcept { return writtenSinceReset; }
    const float* getReadPointer (int channel) const noexcept { return lines[(size_t) channel]; }

    /** The interpolated read of a channel delaySamples behind the write index. */
    float read (int channel, float delaySamples) const noexcept
    {
        if (length <= 1)
            return 0.0f;

        const auto* m = lines[(size_t) juce::jlimit (0, 1, channel)];
        return readDelayLine (m, length, writeIndex, writtenSinceReset, delaySamples);
    }

    /** Called before a block's writes: the memory no longer counts as cleared. */
    void beginBlock() noexcept { memory.setNotClear(); }

    /** Writes one sample per line, limited to +-4 and cleaned of non-finite values, and moves on. */
    void write (float left, float right) noexcept
    {
        lines[0][writeIndex] = limitWrite (left);
        lines[1][writeIndex] = limitWrite (right);

        if (writtenSinceReset < length)
            ++writtenSinceReset;

        if (++writeIndex >= length)
            writeIndex = 0;
    }

    /** Writes a run of n samples per line, as n calls of write: writeAt (j) gives the pair of
        sample j. */
    template <typename WriteAt> void writeRun (int n, WriteAt&& writeAt) noexcept
    {
        float* const memoryL = lines[0];
        float* const memoryR = lines[1];
        int w = writeIndex;

        for (int j = 0; j < n; ++j)
        {
            const auto [left, right] = writeAt (j);
            memoryL[w] = limitWrite (left);
            memoryR[w] = limitWrite (right);

            if (++w >= length)
                w = 0;
        }

        writeIndex = w;
        writtenSinceReset = juce::jmin (writtenSinceReset + n, length);
    }

    /** Writes a run of n samples per line, as n calls of write: fill (left, right, j, count) puts
        samples j .. j + count - 1 of the run into two spans of the lines, which are then limited. */
    template <typename Fill> void writeRunInSpans (int n, Fill&& fill) noexcept
    {
        for (int j = 0; j < n;)
        {
            const int count = juce::jmin (n - j, length - writeIndex);
            float* const left = lines[0] + writeIndex;
            float* const right = lines[1] + writeIndex;
            fill (left, right, j, count);
            limitWrites (left, count);
            limitWrites (right, count);
            j += count;
            writeIndex += count;

            if (writeIndex >= length)
                writeIndex = 0;
        }

        writtenSinceReset = juce::jmin (writtenSinceReset + n, length);
    }

private:
    static float limitWrite (float x) noexcept { return juce::jlimit (-4.0f, 4.0f, finiteOr (x, 0.0f)); }

    /** limitWrite over n samples in place, four at a time: the finite mask leaves a non-finite
        value +0, and min then max give jlimit's result for every finite value. */
    static void limitWrites (float* x, int n) noexcept
    {
        int k = 0;

#if JUCE_USE_SSE_INTRINSICS
        const __m128 magnitudeBits = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        const __m128 largest = _mm_set1_ps (std::numeric_limits<float>::max());
        const __m128 lo = _mm_set1_ps (-4.0f), hi = _mm_set1_ps (4.0f);

        for (; k + 4 <= n; k += 4)
        {
            const __m128 v = _mm_loadu_ps (x + k);
            const __m128 finite = _mm_and_ps (_mm_cmple_ps (_mm_and_ps (v, magnitudeBits), largest), v);
            _mm_storeu_ps (x + k, _mm_max_ps (_mm_min_ps (finite, hi), lo));
        }
#endif

        for (; k < n; ++k)
            x[k] = limitWrite (x[k]);
    }

    juce::AudioBuffer<float> memory;
    std::array<float*, 2> lines {};
    int length = 0;
    int writeIndex = 0;

    /** Samples written since the last reset, up to the length. */
    int writtenSinceReset = 0;
};
} // namespace zel
