#pragma once

#include "reverb/ReverbTapLine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace zel
{
/** A stereo input delay that an early pattern reads at N fixed fractional delays per channel, each
    read exactly what ReverbDelayLine::readLinear gives on a line of the same size holding the same
    writes (delays limited to 1..size - 3, reads beyond what was written give 0, a non-finite result
    gives 0).

    The delays change only with the owner's size or voicing, so their whole and fractional parts are
    worked out once, in setDelays; each channel is a ReverbTapLine, whose doubled storage lets a
    sample gather all its pairs and interpolate them in one loop the compiler vectorises.

    resize allocates (prepare time only); the rest is real-time safe. Audio thread. */
template <std::size_t N> class EarlyTapLanes
{
public:
    /** Holds size samples per channel and is emptied. */
    void resize (int newSize)
    {
        left.resize (newSize);
        right.resize (newSize);
        longest = std::max ((float) (left.getSize() - 3), 1.0f);
    }

    /** Forgets everything written: every read gives 0 until new samples arrive. */
    void clear() noexcept
    {
        left.clear();
        right.clear();
    }

    /** The read delays of the two channels, in samples. */
    void setDelays (const float* delaysLeft, const float* delaysRight) noexcept
    {
        longestLeft = longestRight = 0;

        for (std::size_t v = 0; v < N; ++v)
        {
            place (delaysLeft[v], tapsLeft[v]);
            place (delaysRight[v], tapsRight[v]);
            longestLeft = std::max (longestLeft, tapsLeft[v].whole);
            longestRight = std::max (longestRight, tapsRight[v].whole);
        }
    }

    /** outLeft[v] and outRight[v]: the reads at the delays of tap v. */
    [[gnu::always_inline]] void read (float* outLeft, float* outRight) const noexcept
    {
        left.readLinear (tapsLeft, longestLeft, outLeft);
        right.readLinear (tapsRight, longestRight, outRight);
    }

    /** Appends one sample to each channel; a non-finite or denormal-sized one is stored as 0, as
        ReverbDelayLine::write stores it. */
    [[gnu::always_inline]] void write (float inLeft, float inRight) noexcept
    {
        left.write (inLeft);
        right.write (inRight);
    }

private:
    void place (float delay, ReverbTapLine::Tap& tap) const noexcept
    {
        const float d = std::isfinite (delay) ? std::clamp (delay, 1.0f, longest) : 1.0f;
        // d >= 1, so truncation is the floor.
        tap.whole = (int) d;
        tap.fraction = d - (float) tap.whole;
    }

    ReverbTapLine left, right;
    float longest = 1.0f;
    std::array<ReverbTapLine::Tap, N> tapsLeft {}, tapsRight {};
    int longestLeft = 0, longestRight = 0;
};
} // namespace zel
