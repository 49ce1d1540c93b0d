#pragma once

#include "reverb/AlgorithmControls.h"
#include "reverb/ReverbMath.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <iterator>

namespace zel
{
/** The loss of one trip round a reverb loop, split into three bands: below the crossover the
    signal decays in decaySeconds x bassMultiplier, above the damping frequency in
    decaySeconds x highDecayRatio, and in between in decaySeconds (RT60 law for a loop of
    delaySeconds). Coefficients are recomputed only when an input changes.

    process is real-time safe. Audio thread. */
class ThreeBandDecayFilter
{
public:
    /** One sample through the filter; defined here so that the networks' per-line loops inline it. */
    float process (float x, float delaySeconds, float decaySeconds, const AlgorithmControls& controls,
                   double sampleRate) noexcept
    {
        const double rate = std::isfinite (sampleRate) ? std::max (sampleRate, 1.0) : 1.0;
        const float inputs[numCacheSlots] = {
            delaySeconds,       decaySeconds, controls.bassMultiplier, controls.highDecayRatio, controls.crossoverHz,
            controls.dampingHz, (float) rate
        };

        if (! std::equal (std::begin (inputs), std::end (inputs), std::begin (cache), sameValue))
        {
            std::copy (std::begin (inputs), std::end (inputs), std::begin (cache));
            design (rate);
        }

        const float l = (1.0f - lowCoef) * x + lowCoef * lowState;
        const float h = (1.0f - splitCoef) * x + splitCoef * splitState;

        // Both states recirculate: a non-finite input must not stick in them.
        lowState = std::isfinite (l) ? l : 0.0f;
        splitState = std::isfinite (h) ? h : 0.0f;

        const float y = (h - l) * midGain + l * lowGain + (x - h) * highGain;
        return std::isfinite (y) ? y : 0.0f;
    }

    /** Clears the two filter states and forgets the cached design, so the next sample redesigns. */
    void reset() noexcept;

    float getLowGain() const noexcept { return lowGain; }
    float getMidGain() const noexcept { return midGain; }
    float getHighGain() const noexcept { return highGain; }
    float getLowCoef() const noexcept { return lowCoef; }
    float getSplitCoef() const noexcept { return splitCoef; }

private:
    void design (double sampleRate) noexcept;

    float lowState = 0.0f, splitState = 0.0f;
    float lowCoef = 0.0f, splitCoef = 0.0f;
    float lowGain = 0.0f, midGain = 0.0f, highGain = 0.0f;

    enum CacheSlot
    {
        delaySlot,
        decaySlot,
        bassSlot,
        highRatioSlot,
        crossoverSlot,
        dampingSlot,
        sampleRateSlot,
        numCacheSlots
    };

    float cache[numCacheSlots] = { -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f };
};

/** The strongest mid-band loop gain of filters (0 when there are none). */
template <std::size_t N> float largestMidGain (const std::array<ThreeBandDecayFilter, N>& filters) noexcept
{
    float largest = 0.0f;

    for (const auto& other : filters)
        largest = std::max (largest, other.getMidGain());

    return largest;
}

/** A mid-band loop gain relative to the strongest, at most 1 (1 while all are silent). */
inline float relativeMidGain (float midGain, float largest) noexcept
{
    return largest > 1.0e-20f ? std::min (midGain / largest, 1.0f) : 1.0f;
}

/** The mid-band loop gain of filter relative to the strongest of filters, at most 1 (1 while all
    are silent). Networks weight a line's new input by it, so lines that let less through per trip
    also take in less. */
template <std::size_t N>
float relativeMidGain (const ThreeBandDecayFilter& filter, const std::array<ThreeBandDecayFilter, N>& filters) noexcept
{
    return relativeMidGain (filter.getMidGain(), largestMidGain (filters));
}

/** relativeMidGain for a loop that runs its filters in order once per sample, without a search
    per line while no gain moves: start it before the first filter runs, call it after each. */
template <std::size_t N> class RelativeMidGains
{
public:
    explicit RelativeMidGains (const std::array<ThreeBandDecayFilter, N>& loopFilters) noexcept
        : filters (loopFilters)
        , largestBefore (largestMidGain (loopFilters))
    {
        for (std::size_t i = 0; i < N; ++i)
            gainsBefore[i] = filters[i].getMidGain();
    }

    /** The weight of filter i, which has just run; filters after it still hold their earlier gains. */
    float after (std::size_t i) noexcept
    {
        moved = moved || filters[i].getMidGain() != gainsBefore[i];

        // Until a gain moves, the strongest gain is the one from before this sample.
        return moved ? relativeMidGain (filters[i], filters) : relativeMidGain (filters[i].getMidGain(), largestBefore);
    }

private:
    const std::array<ThreeBandDecayFilter, N>& filters;
    std::array<float, N> gainsBefore {};
    float largestBefore;
    bool moved = false;
};
} // namespace zel
