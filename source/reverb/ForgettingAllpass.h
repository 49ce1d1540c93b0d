#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace zel
{
/** A Schroeder allpass of size - 1 samples (size = buffer.size()) whose state is flushed at the
    write: a non-finite value never stays in it. A clear zeroes nothing: for the next size - 1
    samples (coldSamples) the delayed sample reads 0, and the Filling forms must run in place of
    process and processRun. Its owner sizes buffer and sets gain (prepare only); the rest is
    real-time safe. */
struct ForgettingAllpass
{
    std::vector<float> buffer;
    float gain = 0.0f;
    int index = 0;
    /** Samples from now on whose delayed sample predates the clear. */
    int coldSamples = 0;

    /** Everything written reads as 0 from now on; the index back to the start. */
    void clear() noexcept
    {
        index = 0;
        coldSamples = std::max (0, (int) buffer.size() - 1);
    }

    /** One sample, once coldSamples is 0; without memory the input passes. */
    [[gnu::always_inline]] float process (float x) noexcept
    {
        const int size = (int) buffer.size();

        if (size == 0)
            return x;

        // The slot after the write position holds the sample written (size - 1) samples ago.
        const int next = index + 1 < size ? index + 1 : 0;
        const float out = buffer[(size_t) next] - gain * x;
        const float v = gain * out + x;
        buffer[(size_t) index] = std::isfinite (v) ? v : 0.0f;
        index = next;
        return out;
    }

    /** process on x[0..count) in place, four samples at a time where their reads and writes do
        not wrap: a read reaches back the allpass's length, so four in a row never see each
        other's writes once that is at least 4. Once coldSamples is 0. */
    void processRun (float* x, int count) noexcept;

    /** process and processRun at any time: the delayed samples that predate the clear read 0. */
    float processFilling (float x) noexcept { return coldSamples == 0 ? process (x) : processCold (x); }
    void processRunFilling (float* x, int count) noexcept;

    /** process while the delayed sample predates the clear. */
    float processCold (float x) noexcept;
};
} // namespace zel
