#pragma once

#include "reverb/AlgorithmRecords.h"
#include "reverb/ReverbLfo.h"
#include "support/ReverbAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

/* The check that a network's modulation oscillators step once per sample: its line read offsets,
   sample by sample, against a model of the oscillators written out plainly and stepped one sample
   at a time. A model is a struct with numLines, reset(), step (controls, sampleRate, offsets) (one
   sample of every oscillator, in the network's order, giving each line's read offset in samples),
   line (i) (the model of line i's oscillator) and otherError (network) (how far the network's other
   oscillators are from the model's after a sample, 0 when it has none). */
namespace zel::test
{
/** A stretch of a run: its length, the rate it plays at, whether the network and the model are reset
    before it, and the block length it is processed in (1: process sample by sample; more: the
    network's processBlock, compared at the end of each block). */
struct OscillatorStretch
{
    double seconds;
    float modRateHz;
    bool resetFirst = false;
    int blockLength = 1;
};

namespace detail
{
template <typename Network, typename = void> struct HasProcessBlock : std::false_type
{
};

template <typename Network>
struct HasProcessBlock<
    Network,
    std::void_t<decltype (std::declval<Network&>().processBlock (
        nullptr, nullptr, std::declval<const AlgorithmControls&>(), std::declval<AlgorithmOutputBlock&>(), 0))>>
    : std::true_type
{
};
} // namespace detail

/** Runs the stretches through network and model from where both stand, with noise at the input,
    and expects every line's read offset within offsetTolerance samples of the model's on every
    compared sample, the other oscillators within otherTolerance, and the oscillators' random
    generators, phases and random values equal at the end of each stretch. */
template <typename Network, typename Model>
void expectOscillatorsFollowTheModel (Network& network, Model& model, double sampleRate, AlgorithmControls controls,
                                      const std::vector<OscillatorStretch>& stretches, double offsetTolerance,
                                      double otherTolerance = 1.0e-6)
{
    constexpr std::size_t numLines = Model::numLines;
    WhiteNoise noise (3u);
    long long sample = 0;

    for (const auto& stretch : stretches)
    {
        SCOPED_TRACE (testing::Message() << stretch.modRateHz << " Hz, blocks of " << stretch.blockLength);
        controls.modRateHz = stretch.modRateHz;

        if (stretch.resetFirst)
        {
            network.reset();
            model.reset();
        }

        double worstOffset = 0.0, worstOther = 0.0;
        long long worstAt = -1;
        const long long length = (long long) (stretch.seconds * sampleRate);

        for (long long done = 0; done < length;)
        {
            const int count = (int) std::min<long long> (stretch.blockLength, length - done);
            float inLeft[AlgorithmOutputBlock::maxLength], inRight[AlgorithmOutputBlock::maxLength];

            for (int j = 0; j < count; ++j)
            {
                inLeft[j] = 0.3f * noise.next();
                inRight[j] = 0.3f * noise.next();
            }

            if constexpr (detail::HasProcessBlock<Network>::value)
            {
                AlgorithmOutputBlock out;
                network.processBlock (inLeft, inRight, controls, out, count);
            }
            else
            {
                for (int j = 0; j < count; ++j)
                    network.process (inLeft[j], inRight[j], controls);
            }

            float offsets[numLines];

            for (int j = 0; j < count; ++j)
                model.step (controls, sampleRate, offsets);

            done += count;
            sample += count;

            for (std::size_t i = 0; i < numLines; ++i)
            {
                const double e = std::abs ((double) network.getReadOffset ((int) i) - offsets[i]);

                if (e > worstOffset)
                {
                    worstOffset = e;
                    worstAt = sample - 1;
                }
            }

            worstOther = std::max (worstOther, model.otherError (network));
        }

        EXPECT_LE (worstOffset, offsetTolerance) << "read offset, worst at sample " << worstAt;
        EXPECT_LE (worstOther, otherTolerance) << "the other oscillators";

        for (int i = 0; i < (int) numLines; ++i)
        {
            const ReverbLfo& lfo = network.getLfo (i);
            EXPECT_EQ (lfo.getState(), model.line (i).getState()) << "line " << i;
            EXPECT_NEAR (lfo.getPhaseA(), model.line (i).getPhaseA(), 1.0e-5) << "line " << i;
            EXPECT_NEAR (lfo.getRandomValue(), model.line (i).getRandomValue(), 1.0e-6) << "line " << i;
        }
    }
}
} // namespace zel::test
