#pragma once

#include "dsp/DspMath.h"

#include <vector>

namespace zel
{
/** A Schroeder allpass of the FDN reverb's input diffusion, delay = array size - 1 samples.
    Its state is flushed at the write, so non-finite or denormal values never stay in it. A clear
    forgets instead of zeroing: for the next size - 1 samples (samplesToFill) the delayed sample
    reads 0, and processFilling must run in place of process. `setSize` allocates (prepare only). */
class DiffuserAllpass
{
public:
    /** Allocates numSamples of zeroed memory (at least 2), so there is nothing to forget; prepare
        only. */
    void setSize (int numSamples);

    void setGain (float newGain) noexcept { gain = newGain; }
    float getGain() const noexcept { return gain; }
    int getSize() const noexcept { return (int) buffer.size(); }

    /** Everything written so far reads as 0 from now on; the index back to the start. Touches
        none of the memory. */
    void clear() noexcept;

    /** The samples from now on whose delayed sample predates the clear. */
    int samplesToFill() const noexcept { return coldSamples; }

    /** One sample through the allpass; without memory the input passes. Only once samplesToFill
        is 0. Inline: the FDN runs eight of these per sample. */
    float process (float x) noexcept
    {
        const int size = (int) buffer.size();

        if (size == 0)
            return x;

        float* const memory = buffer.data();
        const int next = index + 1 < size ? index + 1 : 0;
        const float y = memory[next] - gain * x;
        memory[index] = flushToZero (gain * y + x, 1.0e-30f);
        index = next;
        return y;
    }

    /** process at any time: while samplesToFill is not 0, with the delayed sample at 0. */
    float processFilling (float x) noexcept { return coldSamples == 0 ? process (x) : processCold (x); }

private:
    float processCold (float x) noexcept;

    std::vector<float> buffer;
    float gain = 0.0f;
    int index = 0;
    int coldSamples = 0;
};
} // namespace zel
