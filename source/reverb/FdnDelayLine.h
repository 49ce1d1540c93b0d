#pragma once

#include "dsp/DspMath.h"

#include <vector>

namespace zel
{
/** An integer delay line of the FDN reverb (pre-delays, diffusion stages and feedback network)
    that can move to a new delay with a smoothstep crossfade between the old and the new tap.

    Reads happen before the write of the same sample, so a delay of 1 returns the previous input
    and a delay of 0 passes the input through. Every write flushes non-finite and denormal-sized
    values to 0, so nothing that reaches the line can poison it. A clear forgets instead of zeroing:
    a tap older than what was written since reads 0, until the writes reach the line's longest
    delay, so a clear costs the same at any size. `setSize` allocates (prepare only); everything
    else is real-time safe. The per-sample calls are defined here so that the network's loops
    inline them. */
class FdnDelayLine
{
public:
    /** Allocates numSamples of zeroed memory (at least 2), so there is nothing to forget, with the
        write at the start and the delay at 1; prepare only. */
    void setSize (int numSamples);

    /** Everything written so far reads as 0 from now on, a running crossfade stops and the write
        starts again at the start; the delay is kept. Touches none of the memory. */
    void clear() noexcept;

    int getSize() const noexcept { return (int) buffer.size(); }

    /** The samples from now on that the longest delay reaches back before the last clear. */
    int samplesToFill() const noexcept { return getSize() - 1 > written ? getSize() - 1 - written : 0; }

    int getDelay() const noexcept { return delay; }

    /** Jumps to a delay, limited to 0..size - 1 (1 while the line has no memory). */
    void setDelay (int samples) noexcept;

    /** Moves to a delay over crossfadeSamples when it differs from the current one. */
    void glideToDelay (int samples, int crossfadeSamples) noexcept;

    /** The delayed sample; input is what a delay of 0 returns. */
    [[gnu::always_inline]] float read (float input = 0.0f) const noexcept
    {
        const float current = tap (delay, input);

        if (countdown <= 0)
            return current;

        const float old = tap (previousDelay, input);
        const float d = 1.0f - (float) countdown / (float) length;
        return old + (current - old) * smoothstep (d);
    }

    /** Stores one sample (flushed) and advances a running crossfade. */
    [[gnu::always_inline]] void write (float x) noexcept
    {
        if (! buffer.empty())
        {
            buffer[(size_t) writePosition] = flushToZero (x, flushFloor);

            if (++writePosition >= (int) buffer.size())
                writePosition = 0;
        }

        if (! settled)
            advanceSlowState();
    }

    /** Read, then write: one sample through the line. */
    [[gnu::always_inline]] float process (float x) noexcept
    {
        x = flushToZero (x, flushFloor);
        const float y = read (x);
        write (x);
        return y;
    }

private:
    /** Below this a stored value is inaudible; flushing it keeps denormals out of the loops. */
    static constexpr float flushFloor = 1.0e-30f;

    int clampDelay (int samples) const noexcept;

    /** Counts a crossfade down and the writes since the clear up; settles when both are done. */
    void advanceSlowState() noexcept;

    float tap (int samples, float input) const noexcept
    {
        // One test for a delay of 0 and for a tap older than the writes since the clear (every tap
        // of a line without memory).
        if ((unsigned) (samples - 1) >= (unsigned) written)
            return samples < 1 || buffer.empty() ? input : 0.0f;

        int position = writePosition - samples;

        if (position < 0)
            position += (int) buffer.size();

        return buffer[(size_t) position];
    }

    std::vector<float> buffer;
    int writePosition = 0;
    int delay = 1;
    int previousDelay = 1;
    int countdown = 0;
    int length = 1;

    /** Samples written since the clear, up to the longest delay (size - 1): taps beyond read 0. */
    int written = 0;

    /** No crossfade runs and written has reached the longest delay: a write has nothing to count. */
    bool settled = true;
};
} // namespace zel
