#pragma once

#include "dsp/DspMath.h"

#include <vector>

namespace zel
{
/** An integer delay line of the FDN reverb (pre-delays, diffusion stages and feedback network)
    that can move to a new delay with a smoothstep crossfade between the old and the new tap.

    Reads happen before the write of the same sample, so a delay of 1 returns the previous input
    and a delay of 0 passes the input through. Every write flushes non-finite and denormal-sized
    values to 0, so nothing that reaches the line can poison it. `setSize` allocates (prepare
    only); everything else is real-time safe. The per-sample calls are defined here so that the
    network's loops inline them. */
class FdnDelayLine
{
public:
    /** Allocates numSamples of zeroed memory (at least 2) and clears the line; prepare only. */
    void setSize (int numSamples);

    /** Zeroes the memory and stops a running crossfade; the delay is kept. */
    void clear() noexcept;

    /** Zeroes samples first .. last - 1 of the memory (limited to it): a share of clear(). */
    void clearMemory (int first, int last) noexcept;

    /** The write position back to the start, a crossfade stopped: with clearMemory over all
        samples, clear(). */
    void restart() noexcept;

    int getSize() const noexcept { return (int) buffer.size(); }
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

        if (countdown > 0)
            --countdown;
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

    float tap (int samples, float input) const noexcept
    {
        if (samples < 1 || buffer.empty())
            return input;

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
};
} // namespace zel
