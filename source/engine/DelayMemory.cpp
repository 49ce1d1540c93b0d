/*
 * Interpolated reads from a circular delay line in which samples older than the last reset read as
 * silence, and sizing of the two-channel memory.
 */
#include "engine/DelayMemory.h"

float zel::readDelayLine (const float* m, int delayLength, int writeIndex, int writtenSinceReset,
                          float delaySamples) noexcept
{
    if (delayLength <= 1)
        return 0.0f;

    const double delay = juce::jlimit (1.0, (double) delayLength - 2.0, (double) delaySamples);
    // With delayLength 100, writeIndex 3 and delay 5.5, position is -2.5 and wraps to 97.5, so i
    // is 97, j is 98 and f is 0.5.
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
        // Age counts back from writeIndex, wrapping past index 0; any age beyond writtenSinceReset
        // reads as zero.
        const int age = index < writeIndex ? writeIndex - index : writeIndex - index + delayLength;
        return age <= writtenSinceReset ? m[index] : 0.0f;
    };

    const float a = sampleAt (i);
    return a + (sampleAt (j) - a) * f;
}

void zel::DelayMemory::prepare (int lengthSamples)
{
    length = lengthSamples;
    memory.setSize (2, length, false, false, true);
    lines = { memory.getWritePointer (0), memory.getWritePointer (1) };
    memory.clear();
    reset();
}
