#pragma once

#include "dsp/DspMath.h"

#include <vector>

namespace zel
{
/** A Schroeder allpass of the FDN reverb's input diffusion, delay = array size - 1 samples.
    Its state is flushed at the write, so non-finite or denormal values never stay in it.
    `setSize` allocates (prepare only). */
class DiffuserAllpass
{
public:
    /** Allocates numSamples of zeroed memory (at least 2); prepare only. */
    void setSize (int numSamples);

    void setGain (float newGain) noexcept { gain = newGain; }
    float getGain() const noexcept { return gain; }
    int getSize() const noexcept { return (int) buffer.size(); }

    /** Zeroes the memory and the index. */
    void clear() noexcept;

    /** One sample through the allpass; without memory the input passes. Inline: the FDN runs eight
        of these per sample. */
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

private:
    std::vector<float> buffer;
    float gain = 0.0f;
    int index = 0;
};
} // namespace zel
