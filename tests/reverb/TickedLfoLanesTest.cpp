#include "reverb/TickedLfoLanes.h"
#include "reverb/ReverbLfo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace
{
constexpr std::size_t numLfos = 4;
using Lfos = std::array<zel::ReverbLfo, numLfos>;

/** Four oscillators set up as a network's lines set theirs, then reset. */
Lfos makeLfos()
{
    Lfos lfos;

    for (std::size_t i = 0; i < numLfos; ++i)
    {
        lfos[i].seed (17u + 37000u * (std::uint32_t) i);
        lfos[i].setPhases (0.37f * (float) i, 0.37f * (float) i * 0.618034f);
        lfos[i].setRatios (0.43f + 0.041f * (float) i, 0.17f + 0.023f * (float) i);
        lfos[i].reset();
    }

    return lfos;
}
} // namespace

TEST (TickedLfoLanes, FollowsTheOscillatorsSteppedPerSample)
{
    // Over half a second they stay within a thousandth or so of full scale: the straight line
    // between two steps bends little at these rates, the random part changes target at a tick
    // instead of a sample, and the phases round differently in larger steps (over longer runs that
    // rounding lets the two drift apart by a small fraction of a cycle).
    struct Case
    {
        double sampleRate;
        float rateHz;
    };

    for (const auto c : { Case { 48000.0, 0.3f }, Case { 48000.0, 2.0f }, Case { 44100.0, 8.0f },
                          Case { 96000.0, 1.0f }, Case { 22050.0, 20.0f } })
    {
        auto perSample = makeLfos();
        auto ticked = makeLfos();
        zel::TickedLfoLanes<numLfos> ticks;
        ticks.reset();
        const float rates[numLfos] { c.rateHz, 1.3f * c.rateHz, 0.7f * c.rateHz, c.rateHz };
        float largest = 0.0f;
        const int length = (int) (0.5 * c.sampleRate);

        for (int n = 0; n < length; ++n)
        {
            float out[numLfos];
            ticks.next (ticked, rates, c.sampleRate, out);

            for (std::size_t i = 0; i < numLfos; ++i)
            {
                const float expected = perSample[i].next (rates[i], c.sampleRate);
                ASSERT_TRUE (std::isfinite (out[i]));
                largest = std::max (largest, std::abs (out[i] - expected));
            }
        }

        EXPECT_LT (largest, 2.0e-3f) << c.sampleRate << " Hz, " << c.rateHz << " Hz";
    }
}

TEST (TickedLfoLanes, StartsFromZeroAndStepsTheOscillatorsOncePerTick)
{
    auto lfos = makeLfos();
    zel::TickedLfoLanes<numLfos> ticks;
    ticks.reset();
    const float rates[numLfos] { 1.0f, 1.0f, 1.0f, 1.0f };
    constexpr int tick = zel::TickedLfoLanes<numLfos>::tickSamples;
    float previous = 0.0f;

    for (int n = 1; n <= 3 * tick; ++n)
    {
        float out[numLfos];
        ticks.next (lfos, rates, 48000.0, out);

        // The first sample lies a sixteenth of the way from 0 to the end of the first tick.
        if (n == 1)
        {
            EXPECT_NEAR (out[0], 0.0f, 1.0e-3f);
        }

        // A rising sine: the values climb without a step at the tick boundaries.
        EXPECT_GT (out[0], previous) << n;
        previous = out[0];

        // One oscillator step covers a whole tick.
        EXPECT_NEAR (lfos[0].getPhaseA(),
                     (float) ((n + tick - 1) / tick) * (float) tick * 6.2831853f * 0.43f / 48000.0f, 1.0e-5f)
            << n;
    }
}
