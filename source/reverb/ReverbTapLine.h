#pragma once

#include "reverb/ReverbDelayLine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <vector>

namespace zel
{
/** An input line read at fixed delays (early taps): a ring buffer stored twice over, so that
    reads never wrap. Writes and linear reads give exactly what
    ReverbDelayLine's write and readLinear give (samples not written since clear read 0).

    resize allocates; the rest is real-time safe. Audio thread. */
class ReverbTapLine
{
public:
    /** A read position within 1..size - 3: whole samples back (1 is the newest) and the fraction
        towards the next older. */
    struct Tap
    {
        int whole = 1;
        float fraction = 0.0f;
    };

    /** Holds size samples and is emptied. Allocates. */
    void resize (int newSize)
    {
        size = std::max (newSize, 0);
        buffer.assign ((std::size_t) (2 * size), 0.0f);
        clear();
    }

    /** Forgets everything written: every read gives 0 until new samples arrive. */
    void clear() noexcept
    {
        writeIndex = 0;
        filled = 0;
    }

    int getSize() const noexcept { return size; }

    /** Appends one sample; a non-finite or denormal-sized sample is stored as 0. */
    [[gnu::always_inline]] void write (float x) noexcept
    {
        if (size == 0)
            return;

        const float v = ReverbDelayLine::storable (x);
        buffer[(std::size_t) writeIndex] = v;
        buffer[(std::size_t) (writeIndex + size)] = v;

        if (++writeIndex >= size)
            writeIndex = 0;

        if (filled < size)
            ++filled;
    }

    /** Linear reads at N taps into out; longestWhole is the largest whole among them. */
    template <std::size_t N>
    [[gnu::always_inline]] void readLinear (const std::array<Tap, N>& taps, int longestWhole, float* out) const noexcept
    {
        float a[N], b[N];

        if (longestWhole + 1 <= filled)
        {
            // Every tap and its older neighbour are written: plain loads, no wrap.
            const float* past = buffer.data() + writeIndex + size;

            for (std::size_t k = 0; k < N; ++k)
            {
                a[k] = past[-taps[k].whole];
                b[k] = past[-taps[k].whole - 1];
            }
        }
        else
        {
            for (std::size_t k = 0; k < N; ++k)
            {
                a[k] = sample (taps[k].whole);
                b[k] = sample (taps[k].whole + 1);
            }
        }

        for (std::size_t k = 0; k < N; ++k)
        {
            const float y = a[k] + (b[k] - a[k]) * taps[k].fraction;
            out[k] = std::isfinite (y) ? y : 0.0f;
        }
    }

private:
    /** The sample written n samples ago, or 0 when n is not in 1..filled. */
    float sample (int n) const noexcept
    {
        return n >= 1 && n <= filled ? buffer[(std::size_t) (writeIndex + size - n)] : 0.0f;
    }

    std::vector<float> buffer;
    int size = 0, writeIndex = 0, filled = 0;
};
} // namespace zel
