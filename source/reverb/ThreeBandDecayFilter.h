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

        return processDesigned (x);
    }

    /** One sample through the filter as last designed: process without the check of its inputs,
        for callers that know them unchanged. */
    [[gnu::always_inline]] float processDesigned (float x) noexcept
    {
        const float l = (1.0f - lowCoef) * x + lowCoef * lowState;
        const float h = (1.0f - splitCoef) * x + splitCoef * splitState;

        // Both states recirculate: a non-finite input must not stick in them, and on silence they
        // stop at 0 (as the delay lines' writes do) instead of running on in denormals.
        lowState = flushToZero (l, 1.0e-30f);
        splitState = flushToZero (h, 1.0e-30f);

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

/** The decay filters of a network's N lines, run together once per sample, with each line's
    weight for new input (relativeMidGain, as RelativeMidGains gives it). While the controls and the
    loop lengths stay as they were on the previous sample, nothing is compared or designed per line
    and the weights are reused; any change runs the lines exactly as separate filters would.

    Audio thread; reset with the network. */
template <std::size_t N> class LoopDecayFilters
{
public:
    std::array<ThreeBandDecayFilter, N> filters;

    /** Clears the filters; the next sample designs them again. */
    void reset() noexcept
    {
        for (auto& filter : filters)
            filter.reset();

        steady = false;
    }

    /** Filters x[i] for a loop of loopSamples[i] samples into out[i] and gives the lines' input
        weights in weights[i]. */
    [[gnu::always_inline]] void process (const float* x, const float* loopSamples, float decaySeconds,
                                         const AlgorithmControls& controls, double sampleRate, float* out,
                                         float* weights) noexcept
    {
        const float key[numKeys] { decaySeconds, controls.bassMultiplier, controls.highDecayRatio, controls.crossoverHz,
                                   controls.dampingHz };
        bool same = steady && sampleRate == keyRate;

        for (int k = 0; k < numKeys; ++k)
            same = same && key[k] == keys[k];

        for (std::size_t i = 0; i < N; ++i)
            same = same && loopSamples[i] == lengths[i];

        if (same)
        {
            for (std::size_t i = 0; i < N; ++i)
            {
                out[i] = filters[i].processDesigned (x[i]);
                weights[i] = steadyWeights[i];
            }

            return;
        }

        processChanging (x, loopSamples, decaySeconds, controls, sampleRate, out, weights);
        std::copy (std::begin (key), std::end (key), std::begin (keys));
        keyRate = sampleRate;
    }

private:
    static constexpr int numKeys = 5;

    void processChanging (const float* x, const float* loopSamples, float decaySeconds,
                          const AlgorithmControls& controls, double sampleRate, float* out, float* weights) noexcept
    {
        RelativeMidGains<N> midGains (filters);

        for (std::size_t i = 0; i < N; ++i)
        {
            out[i] =
                filters[i].process (x[i], (float) (loopSamples[i] / sampleRate), decaySeconds, controls, sampleRate);
            // Filters after i still hold the previous sample's gain.
            weights[i] = midGains.after (i);
            lengths[i] = loopSamples[i];
        }

        // From the next sample on, every filter holds its new gain.
        const float largest = largestMidGain (filters);

        for (std::size_t i = 0; i < N; ++i)
            steadyWeights[i] = relativeMidGain (filters[i].getMidGain(), largest);

        steady = true;
    }

    float keys[numKeys] {};
    double keyRate = 0.0;
    std::array<float, N> lengths {}, steadyWeights {};
    bool steady = false;
};
} // namespace zel
