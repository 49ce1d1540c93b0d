#pragma once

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

    /** One sample through the allpass; without memory the input passes. */
    float process (float x) noexcept;

private:
    std::vector<float> buffer;
    float gain = 0.0f;
    int index = 0;
};
} // namespace zel
