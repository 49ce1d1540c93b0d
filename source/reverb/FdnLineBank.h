#pragma once

#include "dsp/DspMath.h"

#include <algorithm>
#include <array>
#include <vector>

namespace zel
{
/** Eight integer delay lines that advance together, as one diffusion stage of the FDN reverb uses
    them: the eight rings lie end to end in one block, each exactly as long as its line needs, and
    one loop without per-line checks reads and writes all of them. Each line keeps its own delay and
    its own smoothstep glide between an old and a new tap, and behaves exactly as an FdnDelayLine
    of its own size would: reads happen before the write of the same sample, a delay
    of 0 passes the input through, and every write flushes non-finite and denormal-sized values to 0.

    setSizes allocates (prepare only); everything else is real-time safe. Audio thread. Defined
    here in full: the network's per-sample loop inlines process. */
class FdnLineBank
{
public:
    static constexpr int numLines = 8;

    /** Allocates for the given longest delays plus one (each at least 2), puts every delay at 1
        and clears; prepare only. */
    void setSizes (const std::array<int, numLines>& sizes);

    /** Zeroes the memory and stops running glides; the delays are kept. */
    void clear() noexcept;

    int getDelay (int line) const noexcept { return delay[(size_t) line]; }

    /** Jumps a line to a delay, limited to 0..its size - 1. */
    void setDelay (int line, int samples) noexcept;

    /** Moves a line to a delay over crossfadeSamples when it differs from the current one. */
    void glideToDelay (int line, int samples, int crossfadeSamples) noexcept;

    /** One sample through all eight lines: out gets what each line delayed, in is written. */
    [[gnu::always_inline]] void process (const float* in, float* out) noexcept
    {
        float x[numLines];

        for (int i = 0; i < numLines; ++i)
            x[i] = flushToZero (in[i], flushFloor);

        read (x, out);
        write (x);
    }

    /** What each line delayed; a line at delay 0 gives its entry of input. Reads come before the
        write of the same sample. */
    [[gnu::always_inline]] void read (const float* input, float* out) const noexcept
    {
        if (ring.empty())
        {
            std::copy (input, input + numLines, out);
            return;
        }

        if (glidingLines == 0)
        {
            for (int i = 0; i < numLines; ++i)
                out[i] = tap (i, delay[(size_t) i], input[i]);
        }
        else
        {
            readGliding (input, out);
        }
    }

    /** Stores one sample per line (flushed) and advances running glides. */
    [[gnu::always_inline]] void write (const float* in) noexcept
    {
        if (! ring.empty())
        {
            for (size_t i = 0; i < (size_t) numLines; ++i)
            {
                ring[(size_t) (start[i] + writePosition[i])] = flushToZero (in[i], flushFloor);
                writePosition[i] = writePosition[i] + 1 < lineSize[i] ? writePosition[i] + 1 : 0;
            }
        }

        if (glidingLines > 0)
            advanceGlides();
    }

private:
    static constexpr float flushFloor = 1.0e-30f;

    /** The sample written samples ago on a line; input for a delay of 0. */
    float tap (int line, int samples, float input) const noexcept
    {
        if (samples < 1)
            return input;

        const auto i = (size_t) line;
        int position = writePosition[i] - samples;

        if (position < 0)
            position += lineSize[i];

        return ring[(size_t) (start[i] + position)];
    }

    void readGliding (const float* input, float* out) const noexcept;
    void advanceGlides() noexcept;
    int clampDelay (int line, int samples) const noexcept;

    std::vector<float> ring;
    int glidingLines = 0;
    std::array<int, numLines> start {}, lineSize {}, writePosition {}, delay {}, previousDelay {}, countdown {},
        length {};
};
inline void FdnLineBank::setSizes (const std::array<int, numLines>& sizes)
{
    for (size_t i = 0; i < (size_t) numLines; ++i)
        lineSize[i] = std::max (2, sizes[i]);

    size_t wanted = 0;

    for (size_t i = 0; i < (size_t) numLines; ++i)
    {
        start[i] = (int) wanted;
        wanted += (size_t) lineSize[i];
    }

    // A second prepare at the same rate keeps the memory; never keep a larger block from another rate.
    if (ring.size() != wanted)
        std::vector<float> (wanted, 0.0f).swap (ring);

    delay.fill (1);
    previousDelay.fill (1);
    length.fill (1);
    clear();
}

inline void FdnLineBank::clear() noexcept
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    writePosition.fill (0);
    countdown.fill (0);
    glidingLines = 0;
}

inline int FdnLineBank::clampDelay (int line, int samples) const noexcept
{
    return std::clamp (samples, 0, lineSize[(size_t) line] - 1);
}

inline void FdnLineBank::setDelay (int line, int samples) noexcept
{
    const auto i = (size_t) line;
    delay[i] = clampDelay (line, samples);
    previousDelay[i] = delay[i];

    if (countdown[i] > 0)
        --glidingLines;

    countdown[i] = 0;
}

inline void FdnLineBank::glideToDelay (int line, int samples, int crossfadeSamples) noexcept
{
    const auto i = (size_t) line;
    const int target = clampDelay (line, samples);

    if (target == delay[i])
        return;

    previousDelay[i] = delay[i];
    delay[i] = target;
    length[i] = std::max (1, crossfadeSamples);

    if (countdown[i] == 0)
        ++glidingLines;

    countdown[i] = length[i];
}

inline void FdnLineBank::readGliding (const float* input, float* out) const noexcept
{
    for (int line = 0; line < numLines; ++line)
    {
        const auto i = (size_t) line;
        const float current = tap (line, delay[i], input[line]);

        if (countdown[i] <= 0)
        {
            out[line] = current;
            continue;
        }

        const float old = tap (line, previousDelay[i], input[line]);
        const float d = 1.0f - (float) countdown[i] / (float) length[i];
        out[line] = old + (current - old) * smoothstep (d);
    }
}

inline void FdnLineBank::advanceGlides() noexcept
{
    for (size_t i = 0; i < (size_t) numLines; ++i)
        if (countdown[i] > 0 && --countdown[i] == 0)
            --glidingLines;
}
} // namespace zel
