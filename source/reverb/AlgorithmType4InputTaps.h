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

    nextSums gives the pattern's weighted sum per channel. A tap at least `ahead` samples long reads
    nothing newer than what is already written for the next `ahead` samples, so when every tap is
    that long the sums of those samples are worked out together, each tap's reads for them being
    neighbouring samples: one vector loop per tap instead of a gather per sample. Each sum adds the
    same terms in the same order as one sample at a time would.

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
        forgetSums();
    }

    /** The weights of nextSums: tap v of the left channel counts directLeft[v] into the left sum
        and cross[v] into the right one; tap v of the right channel directRight[v] and cross[v]. */
    void setWeights (const float* directLeft, const float* directRight, const float* cross) noexcept
    {
        std::copy (directLeft, directLeft + N, weightLeft.begin());
        std::copy (directRight, directRight + N, weightRight.begin());
        std::copy (cross, cross + N, weightCross.begin());
        forgetSums();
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

        shortestWhole = *std::min_element (wholes.begin(), wholes.end());
        forgetSums();
    }

    /** The weighted sums of this sample's reads (before its write), in tap order:
        sum over v of (directLeft[v] x left read v + cross[v] x right read v) on the left, and
        of (directRight[v] x right read v + cross[v] x left read v) on the right. */
    [[gnu::always_inline]] void nextSums (float& left, float& right) noexcept
    {
        if (nextAhead == numAhead)
        {
            if (size > 0 && shortestWhole >= minAhead && longestWhole + 1 <= filled)
            {
                sumAhead();
            }
            else
            {
                sumNow (left, right);
                return;
            }
        }

        left = aheadLeft[(std::size_t) nextAhead];
        right = aheadRight[(std::size_t) nextAhead];
        ++nextAhead;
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
    /** How many samples' sums are worked out together: as many as the shortest tap allows, from
        minAhead to maxAhead, so each tap's loop runs long. */
    static constexpr int minAhead = 16, maxAhead = 64;

    void forgetSums() noexcept { nextAhead = numAhead = 0; }

    void sumNow (float& left, float& right) const noexcept
    {
        float tapsLeft[N], tapsRight[N], termsLeft[N], termsRight[N];
        read (tapsLeft, tapsRight);

        for (std::size_t v = 0; v < N; ++v)
        {
            termsLeft[v] = weightLeft[v] * tapsLeft[v] + weightCross[v] * tapsRight[v];
            termsRight[v] = weightRight[v] * tapsRight[v] + weightCross[v] * tapsLeft[v];
        }

        float sumLeft = 0.0f, sumRight = 0.0f;

        for (std::size_t v = 0; v < N; ++v)
        {
            sumLeft += termsLeft[v];
            sumRight += termsRight[v];
        }

        left = sumLeft;
        right = sumRight;
    }

    /** The sums of this sample and the next ahead - 1: every tap is at least ahead samples long
        and every point it reads is written, so sample j reads j samples on from where this one
        reads, all within the two copies. */
    void sumAhead() noexcept
    {
        const float* now = memory.data() + writeIndex + size;
        const std::size_t ahead = (std::size_t) std::min (shortestWhole, maxAhead);
        std::fill_n (aheadLeft.begin(), ahead, 0.0f);
        std::fill_n (aheadRight.begin(), ahead, 0.0f);

        for (std::size_t v = 0; v < N; ++v)
        {
            const float* atLeft = now + offsets[v];
            const float* atRight = now + offsets[N + v];
            const float fractionLeft = fractions[v], fractionRight = fractions[N + v];
            const float directLeft = weightLeft[v], directRight = weightRight[v], cross = weightCross[v];

            for (std::size_t j = 0; j < ahead; ++j)
            {
                const float* newerLeft = atLeft + j;
                const float* newerRight = atRight + j;
                const float a = newerLeft[0] + (newerLeft[-1] - newerLeft[0]) * fractionLeft;
                const float b = newerRight[0] + (newerRight[-1] - newerRight[0]) * fractionRight;
                const float l = std::isfinite (a) ? a : 0.0f;
                const float r = std::isfinite (b) ? b : 0.0f;
                aheadLeft[j] += directLeft * l + cross * r;
                aheadRight[j] += directRight * r + cross * l;
            }
        }

        nextAhead = 0;
        numAhead = (int) ahead;
    }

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
    int longestWhole = 0, shortestWhole = 0;
    std::array<float, N> weightLeft {}, weightRight {}, weightCross {};
    /** The sums worked out ahead; the next sample takes number nextAhead. */
    std::array<float, maxAhead> aheadLeft {}, aheadRight {};
    int nextAhead = 0, numAhead = 0;
};
} // namespace zel
