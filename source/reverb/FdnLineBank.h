#pragma once

#include "dsp/DspMath.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace zel
{
/** Eight integer delay lines that advance together, as one diffusion stage of the FDN reverb uses
    them: the eight rings lie end to end in one block, each exactly as long as its line needs. Each
    line keeps its own delay and its own smoothstep glide between an old and a new tap, and behaves
    exactly as an FdnDelayLine of its own size would: reads happen before the write of the same
    sample, a delay of 0 passes the input through, and every write flushes non-finite and
    denormal-sized values to 0.

    The lines' positions are kept as absolute indices into the block and advanced four lines at a
    time in SIMD registers; the steady case (no glide, no line at delay 0, written past the longest
    line since the last clear) reads and writes without a per-line test. Glides and delay 0 take a
    separate, per-line path. A clear forgets instead of zeroing: until the writes since reach the
    longest line, a tap older than they are reads 0, so a clear costs the same at any size.

    setSizes allocates (prepare only); everything else is real-time safe. Audio thread. Defined
    here in full: the network's per-sample loop inlines process. */
class FdnLineBank
{
public:
    static constexpr int numLines = 8;

    /** Allocates for the given longest delays plus one (each at least 2), zeroes the memory (so
        there is nothing to forget) and puts every delay at 1 with the lines at their start;
        prepare only. */
    void setSizes (const std::array<int, numLines>& sizes);

    /** Everything written so far reads as 0 from now on, running glides stop and every line
        starts again at its start; the delays are kept. Touches none of the memory. */
    void clear() noexcept;

    int getDelay (int line) const noexcept { return delay[(size_t) line]; }

    /** Jumps a line to a delay, limited to 0..its size - 1. */
    void setDelay (int line, int samples) noexcept;

    /** Moves a line to a delay over crossfadeSamples when it differs from the current one. */
    void glideToDelay (int line, int samples, int crossfadeSamples) noexcept;

    /** One sample through all eight lines: out gets what each line delayed, in is written. */
    [[gnu::always_inline]] void process (const float* in, float* out) noexcept
    {
        alignas (16) float x[numLines];
        flushLines (in, x);
        read (x, out);
        writeFlushed (x);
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

        if (! steady)
        {
            readUnsteady (input, out);
            return;
        }

        alignas (16) int32_t position[numLines];
        tapPositions (delay.data(), position);
        const float* memory = ring.data();

        for (int i = 0; i < numLines; ++i)
            out[i] = memory[position[i]];
    }

    /** No line glides, none is at delay 0, the memory is there and every tap was written since
        the last clear: reads may take the taps from steadyTapPositions straight out of memory(). */
    bool isSteady() const noexcept { return steady && ! ring.empty(); }

    /** No line glides and none is at delay 0, but the lines may still be filling after a clear:
        readRegular may read them. */
    bool isRegular() const noexcept { return regular && ! ring.empty(); }

    /** read for a regular bank: each line's tap, 0 where it is older than the writes since the last
        clear. */
    [[gnu::always_inline]] void readRegular (float* out) const noexcept
    {
        alignas (16) int32_t position[numLines];
        tapPositions (delay.data(), position);
        const float* memory = ring.data();

        // Every position lies in the memory, written or not: load, then keep or drop.
        for (int i = 0; i < numLines; ++i)
        {
            const float tap = memory[position[i]];
            out[i] = delay[(size_t) i] <= written ? tap : 0.0f;
        }
    }

    /** The samples from now on that some line's longest tap reaches back before the last clear. */
    int samplesToFill() const noexcept { return longestReach - written; }

    /** Where in memory() each line's current tap lies; for a steady bank only. */
    [[gnu::always_inline]] void steadyTapPositions (int32_t* position) const noexcept
    {
        tapPositions (delay.data(), position);
    }

    const float* memory() const noexcept { return ring.data(); }

    /** Stores one sample per line (flushed) and advances running glides. */
    [[gnu::always_inline]] void write (const float* in) noexcept
    {
        alignas (16) float x[numLines];
        flushLines (in, x);
        writeFlushed (x);
    }

    // Shared with the network around the lines, which flushes its damping states the same way.
    using Floats = juce::dsp::SIMDRegister<float>;
    using Ints = juce::dsp::SIMDRegister<int32_t>;
    static constexpr int lanes = (int) Floats::SIMDNumElements;
    static_assert (numLines % lanes == 0 && (int) Ints::SIMDNumElements == lanes);

    static constexpr float flushFloor = 1.0e-30f;

    /** Eight values flushed as flushToZero (x, 1e-30) does it, four at a time: a NaN fails both
        tests, an infinity the second. x must be 16-byte aligned; in need not be. */
    [[gnu::always_inline]] static void flushLines (const float* in, float* x) noexcept
    {
        const auto floor = Floats::expand (flushFloor);
        const auto largest = Floats::expand (std::numeric_limits<float>::max());

        for (int i = 0; i < numLines; i += lanes)
        {
            const auto v = loadFloats (in + i);
            const auto magnitude = v & (uint32_t) 0x7fffffffu; // the sign bit cleared
            const auto keep =
                Floats::greaterThanOrEqual (magnitude, floor) & Floats::lessThanOrEqual (magnitude, largest);
            (v & keep).copyToRawArray (x + i);
        }
    }

    /** Four floats from memory that need not be aligned. */
    [[gnu::always_inline]] static Floats loadFloats (const float* p) noexcept
    {
        Floats v;
        std::memcpy (&v.value, p, sizeof (v.value));
        return v;
    }

private:
    /** Absolute indices of the samples written samples[i] ago (1..size - 1) on each line. */
    [[gnu::always_inline]] void tapPositions (const int32_t* samples, int32_t* position) const noexcept
    {
        for (int i = 0; i < numLines; i += lanes)
        {
            const auto p = Ints::fromRawArray (writeIndex.data() + i) - Ints::fromRawArray (samples + i);
            const auto wrapped = Ints::lessThan (p, Ints::fromRawArray (lineStart.data() + i));
            (p + (Ints::fromRawArray (lineSize.data() + i) & wrapped)).copyToRawArray (position + i);
        }
    }

    [[gnu::always_inline]] void writeFlushed (const float* x) noexcept
    {
        if (! ring.empty())
        {
            float* memory = ring.data();

            for (int i = 0; i < numLines; ++i)
                memory[writeIndex[(size_t) i]] = x[i];

            // Every line one step on, back to its start past its end.
            for (int i = 0; i < numLines; i += lanes)
            {
                const auto next = Ints::fromRawArray (writeIndex.data() + i) + 1;
                const auto past = Ints::greaterThan (next, Ints::fromRawArray (lineLast.data() + i));
                (next - (Ints::fromRawArray (lineSize.data() + i) & past)).copyToRawArray (writeIndex.data() + i);
            }
        }

        if (! steady)
            advanceSlowState();
    }

    /** The sample written samples ago on a line; input for a delay of 0, and 0 for a tap older than
        the writes since the last clear. */
    float tap (int line, int samples, float input) const noexcept
    {
        if ((unsigned) (samples - 1) >= (unsigned) written)
            return samples < 1 ? input : 0.0f;

        const auto i = (size_t) line;
        int position = writeIndex[i] - samples;

        if (position < lineStart[i])
            position += lineSize[i];

        return ring[(size_t) position];
    }

    /** read while a line glides, sits at delay 0 or the lines still fill. */
    void readUnsteady (const float* input, float* out) const noexcept;
    void readPerLine (const float* input, float* out) const noexcept;
    /** Advances running glides and counts the writes since the clear up to the longest line. */
    void advanceSlowState() noexcept;
    void updateSteady() noexcept;
    int clampDelay (int line, int samples) const noexcept;

    std::vector<float> ring;
    int glidingLines = 0;
    /** Samples written to every line since the last clear, up to the longest line's reach
        (longestReach, its size - 1): taps older than that read 0. */
    int written = 0, longestReach = 0;
    /** No line glides and none is at delay 0; steady: regular, and written has reached
        longestReach. */
    bool regular = true, steady = true;
    alignas (16) std::array<int32_t, numLines> writeIndex {};
    alignas (16) std::array<int32_t, numLines> delay {};
    alignas (16) std::array<int32_t, numLines> lineStart {};
    alignas (16) std::array<int32_t, numLines> lineSize {};
    alignas (16) std::array<int32_t, numLines> lineLast {};
    std::array<int, numLines> previousDelay {}, countdown {}, length {};
};

inline void FdnLineBank::setSizes (const std::array<int, numLines>& sizes)
{
    int wanted = 0;

    longestReach = 0;

    for (size_t i = 0; i < (size_t) numLines; ++i)
    {
        lineSize[i] = std::max (2, sizes[i]);
        lineStart[i] = wanted;
        wanted += lineSize[i];
        lineLast[i] = wanted - 1;
        longestReach = std::max (longestReach, lineSize[i] - 1);
    }

    // A second prepare at the same rate keeps the block; never keep a larger block from another rate.
    if (ring.size() != (size_t) wanted)
        std::vector<float> ((size_t) wanted, 0.0f).swap (ring);
    else
        std::fill (ring.begin(), ring.end(), 0.0f);

    delay.fill (1);
    previousDelay.fill (1);
    length.fill (1);
    clear();

    // Zeroes read as zeroes: the steady reads may take them at once.
    written = longestReach;
    updateSteady();
}

inline void FdnLineBank::clear() noexcept
{
    writeIndex = lineStart;
    countdown.fill (0);
    glidingLines = 0;
    written = 0;
    updateSteady();
}

inline void FdnLineBank::updateSteady() noexcept
{
    regular = glidingLines == 0 && std::all_of (delay.begin(), delay.end(), [] (int d) { return d >= 1; });
    steady = regular && written >= longestReach;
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
    updateSteady();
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
    updateSteady();
}

inline void FdnLineBank::readUnsteady (const float* input, float* out) const noexcept
{
    if (glidingLines > 0 || std::any_of (delay.begin(), delay.end(), [] (int d) { return d < 1; }))
    {
        readPerLine (input, out);
        return;
    }

    // Still filling after a clear.
    readRegular (out);
}

inline void FdnLineBank::readPerLine (const float* input, float* out) const noexcept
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

inline void FdnLineBank::advanceSlowState() noexcept
{
    bool changed = false;

    if (glidingLines > 0)
    {
        for (size_t i = 0; i < (size_t) numLines; ++i)
            if (countdown[i] > 0 && --countdown[i] == 0)
                --glidingLines;

        changed = glidingLines == 0;
    }

    if (written < longestReach)
        changed = ++written == longestReach || changed;

    if (changed)
        updateSteady();
}
} // namespace zel
