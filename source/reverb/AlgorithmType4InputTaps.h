#pragma once

#include "reverb/ReverbDelayLine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace zel
{
/** Type 4's stereo input line, read by its early pattern at N fixed fractional delays per channel;
    each read gives exactly what ReverbDelayLine::readLinear gives on a line of the same size
    holding the same writes (delays limited to 1..size - 3, reads beyond what was written give 0, a
    non-finite result gives 0).

    The pattern reads 2 x N taps on every sample, so the gather is what costs: setDelays turns each
    delay into a ready offset from the newest sample and a fraction, the channels share one write
    position and each is stored twice over, so once the farthest tap has been written a read is one
    plain load per point and the interpolation one loop the compiler vectorises.

    resize allocates (prepare time only); the rest is real-time safe. Audio thread. */
template <std::size_t N> class AlgorithmType4InputTaps
{
public:
    /** Holds size samples per channel and is emptied. */
    void resize (int newSize)
    {
        size = std::max (newSize, 0);
        memory.assign ((std::size_t) (4 * size), 0.0f);
        longest = std::max ((float) (size - 3), 1.0f);
        clear();
    }

    /** Forgets everything written: every read gives 0 until new samples arrive. */
    void clear() noexcept
    {
        writeIndex = 0;
        filled = 0;
    }

    /** The read delays of the two channels, in samples. */
    void setDelays (const float* delaysLeft, const float* delaysRight) noexcept
    {
        longestWhole = 0;

        for (std::size_t v = 0; v < N; ++v)
        {
            place (delaysLeft[v], v, 0);
            place (delaysRight[v], N + v, 2 * size);
        }
    }

    /** outLeft[v] and outRight[v]: the reads at the delays of tap v. */
    [[gnu::always_inline]] void read (float* outLeft, float* outRight) const noexcept
    {
        float a[2 * N], b[2 * N], y[2 * N];

        if (size > 0 && longestWhole + 1 <= filled)
        {
            // Every tap and its older neighbour are written: plain loads, no wrap.
            const float* now = memory.data() + writeIndex + size;

            const auto load = [&] (std::size_t j) noexcept
            {
                const float* at = now + offsets[j];
                a[j] = at[0];
                b[j] = at[-1];
            };
            std::size_t k = 0;

            // Eight taps per step, so the loop's own bookkeeping does not outweigh the loads.
            for (; k + 8 <= 2 * N; k += 8)
                for (std::size_t j = k; j < k + 8; ++j)
                    load (j);

            for (; k < 2 * N; ++k)
                load (k);
        }
        else
        {
            for (std::size_t k = 0; k < 2 * N; ++k)
            {
                a[k] = sample (k, wholes[k]);
                b[k] = sample (k, wholes[k] + 1);
            }
        }

        for (std::size_t k = 0; k < 2 * N; ++k)
        {
            const float v = a[k] + (b[k] - a[k]) * fractions[k];
            y[k] = std::isfinite (v) ? v : 0.0f;
        }

        std::copy (y, y + N, outLeft);
        std::copy (y + N, y + 2 * N, outRight);
    }

    /** Appends one sample to each channel; a non-finite or denormal-sized one is stored as 0, as
        ReverbDelayLine::write stores it. */
    [[gnu::always_inline]] void write (float inLeft, float inRight) noexcept
    {
        if (size == 0)
            return;

        const float l = ReverbDelayLine::storable (inLeft);
        const float r = ReverbDelayLine::storable (inRight);
        float* at = memory.data() + writeIndex;
        at[0] = l;
        at[size] = l;
        at[2 * size] = r;
        at[3 * size] = r;

        if (++writeIndex >= size)
            writeIndex = 0;

        if (filled < size)
            ++filled;
    }

private:
    void place (float delay, std::size_t k, int channelStart) noexcept
    {
        const float d = std::isfinite (delay) ? std::clamp (delay, 1.0f, longest) : 1.0f;
        // d >= 1, so truncation is the floor.
        wholes[k] = (int) d;
        fractions[k] = d - (float) wholes[k];
        offsets[k] = (std::ptrdiff_t) channelStart - wholes[k];
        longestWhole = std::max (longestWhole, wholes[k]);
    }

    /** The sample written n samples ago on the channel of tap k, or 0 when n is not in 1..filled. */
    float sample (std::size_t k, int n) const noexcept
    {
        const int channelStart = k < N ? 0 : 2 * size;
        return n >= 1 && n <= filled ? memory[(std::size_t) (channelStart + writeIndex + size - n)] : 0.0f;
    }

    /** Left then right: two copies of size samples each. */
    std::vector<float> memory;
    int size = 0, writeIndex = 0, filled = 0;
    float longest = 1.0f;
    /** Taps 0..N-1 are the left channel's, N..2N-1 the right's: whole samples back, the fraction
        towards the next older, and the offset of the newer point from the left channel's newest
        sample. */
    std::array<int, 2 * N> wholes {};
    std::array<float, 2 * N> fractions {};
    std::array<std::ptrdiff_t, 2 * N> offsets {};
    int longestWhole = 0;
};
} // namespace zel
