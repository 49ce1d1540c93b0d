#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

namespace zel
{
/** A stereo input delay that an early pattern reads at N fixed fractional delays per channel, each
    read exactly what ReverbDelayLine::readLinear gives on a line of the same size holding the same
    writes (delays limited to 1..size - 3, reads beyond what was written give 0, a non-finite result
    gives 0).

    The delays change only with the owner's size or voicing, so their whole and fractional parts are
    worked out once, in setDelays. Every sample is written twice, size samples apart, so the two
    samples of any read sit next to each other without a wrap; once the line holds the longest read,
    a sample gathers the pairs and interpolates all of them in one loop the compiler vectorises.

    resize allocates (prepare time only); the rest is real-time safe. Audio thread. */
template <std::size_t N> class EarlyTapLanes
{
public:
    /** Holds size samples per channel and is emptied. */
    void resize (int newSize)
    {
        size = std::max (newSize, 0);
        left.assign ((std::size_t) size * 2 + 1, 0.0f);
        right.assign ((std::size_t) size * 2 + 1, 0.0f);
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
        needed = 0;

        for (std::size_t v = 0; v < N; ++v)
        {
            place (delaysLeft[v], wholeLeft[v], fractionLeft[v]);
            place (delaysRight[v], wholeRight[v], fractionRight[v]);
            needed = std::max ({ needed, wholeLeft[v] + 1, wholeRight[v] + 1 });
        }
    }

    /** outLeft[v] and outRight[v]: the reads at the delays of tap v. */
    [[gnu::always_inline]] void read (float* outLeft, float* outRight) const noexcept
    {
        if (size == 0)
        {
            std::fill (outLeft, outLeft + N, 0.0f);
            std::fill (outRight, outRight + N, 0.0f);
            return;
        }

        float aL[N], bL[N], aR[N], bR[N];

        if (filled >= needed)
        {
            // The newest sample sits at writeIndex - 1 and again at writeIndex - 1 + size.
            const float* l = left.data() + writeIndex + size;
            const float* r = right.data() + writeIndex + size;

            for (std::size_t v = 0; v < N; ++v)
            {
                aL[v] = l[-wholeLeft[v]];
                bL[v] = l[-wholeLeft[v] - 1];
                aR[v] = r[-wholeRight[v]];
                bR[v] = r[-wholeRight[v] - 1];
            }
        }
        else
        {
            for (std::size_t v = 0; v < N; ++v)
            {
                aL[v] = tap (left, wholeLeft[v]);
                bL[v] = tap (left, wholeLeft[v] + 1);
                aR[v] = tap (right, wholeRight[v]);
                bR[v] = tap (right, wholeRight[v] + 1);
            }
        }

        for (std::size_t v = 0; v < N; ++v)
        {
            outLeft[v] = finite (aL[v] + (bL[v] - aL[v]) * fractionLeft[v]);
            outRight[v] = finite (aR[v] + (bR[v] - aR[v]) * fractionRight[v]);
        }
    }

    /** Appends one sample to each channel; a non-finite or denormal-sized one is stored as 0, as
        ReverbDelayLine::write stores it. */
    [[gnu::always_inline]] void write (float inLeft, float inRight) noexcept
    {
        if (size == 0)
            return;

        const float l = storable (inLeft), r = storable (inRight);
        left[(std::size_t) writeIndex] = l;
        left[(std::size_t) (writeIndex + size)] = l;
        right[(std::size_t) writeIndex] = r;
        right[(std::size_t) (writeIndex + size)] = r;

        if (++writeIndex >= size)
            writeIndex = 0;

        if (filled < size)
            ++filled;
    }

    int getSize() const noexcept { return size; }

private:
    [[gnu::always_inline]] static float storable (float x) noexcept
    {
        const float magnitude = std::abs (x);
        return magnitude >= 1.0e-30f && magnitude <= std::numeric_limits<float>::max() ? x : 0.0f;
    }

    [[gnu::always_inline]] static float finite (float x) noexcept
    {
        return std::abs (x) <= std::numeric_limits<float>::max() ? x : 0.0f;
    }

    /** The sample written n samples ago (n = 1 is the newest), or 0 when n is not in 1..filled. */
    float tap (const std::vector<float>& channel, int n) const noexcept
    {
        return n >= 1 && n <= filled ? channel[(std::size_t) (writeIndex + size - n)] : 0.0f;
    }

    void place (float delay, int& whole, float& fraction) const noexcept
    {
        const float d = std::isfinite (delay) ? std::clamp (delay, 1.0f, longest) : 1.0f;
        // d >= 1, so truncation is the floor.
        whole = (int) d;
        fraction = d - (float) whole;
    }

    std::vector<float> left, right;
    int size = 0;
    float longest = 1.0f;
    int writeIndex = 0;
    int filled = 0;
    /** The fewest samples written for which every read finds both its samples. */
    int needed = 0;
    int wholeLeft[N] {}, wholeRight[N] {};
    float fractionLeft[N] {}, fractionRight[N] {};
};
} // namespace zel
