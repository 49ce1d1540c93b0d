#pragma once

#include "dsp/DspMath.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

namespace zel
{
/** The interpolated read of a delay line of delayLength samples, delaySamples (limited to
    1..delayLength - 2) behind writeIndex; samples older than writtenSinceReset read as silence. */
float readDelayLine (const float* memory, int delayLength, int writeIndex, int writtenSinceReset,
                     float delaySamples) noexcept;

/** The engine's delay memory: one line per channel, a shared write index and how much has been
    written since the last reset. A reset clears nothing: everything written before it reads as
    silence, so a reset costs the same at any sample rate; the staged reset clears the memory in
    chunks later.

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

    /** Clears n samples of both lines from start, unless the memory has never been written. */
    void clearRange (int start, int n) noexcept;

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

private:
    static float limitWrite (float x) noexcept { return juce::jlimit (-4.0f, 4.0f, finiteOr (x, 0.0f)); }

    juce::AudioBuffer<float> memory;
    std::array<float*, 2> lines {};
    int length = 0;
    int writeIndex = 0;

    /** Samples written since the last reset, up to the length. */
    int writtenSinceReset = 0;
};
} // namespace zel
