#pragma once

#include "reverb/AlgorithmRecords.h"
#include "reverb/AlgorithmTestSupport.h"
#include "reverb/ReverbLfo.h"
#include "support/ReverbAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

/* The check that a network's modulation oscillators step once per sample: its line read offsets,
   sample by sample, against a model of the oscillators written out plainly and stepped one sample
   at a time. A model is a struct made from (baseId, named) with numLines, reset(), step (controls,
   sampleRate, offsets) (one sample of every oscillator, in the network's order, giving each line's
   read offset in samples), line (i) (the model of line i's oscillator) and otherError (network)
   (how far the network's other oscillators are from the model's after a sample, 0 when it has
   none). */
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

/** A run of a network on a base program, its oscillators named or not. */
struct OscillatorCase
{
    double sampleRate;
    int baseId;
    bool named;
    std::vector<OscillatorStretch> stretches;
};

/** An oscillator set up as the networks set theirs in prepare. */
inline void setUpOscillator (ReverbLfo& lfo, std::uint32_t seedOffset, float phaseA, float phaseB, float ratioA,
                             float ratioB, bool named)
{
    lfo.seed (seedOffset);
    lfo.setPhases (phaseA, phaseB);
    lfo.setRatios (ratioA, ratioB);
    lfo.setNamedProgram (named);
}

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

template <typename Network, typename = void> struct HasNamedPrograms : std::false_type
{
};

template <typename Network>
struct HasNamedPrograms<Network, std::void_t<decltype (std::declval<Network&>().setNamedProgram (true))>>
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

/** Each case on a network loaded as the algorithm set loads it (at size 1) and a model made for it,
    at full depth: expectOscillatorsFollowTheModel with offsetTolerance. */
template <typename Network, typename Model>
void expectOscillatorsStepEverySample (const std::vector<OscillatorCase>& cases, double offsetTolerance)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.sampleRate << " Hz, base id " << c.baseId);
        Network network;
        network.prepare (c.sampleRate);
        network.setProgram (c.baseId, 1.0f);

        if constexpr (detail::HasNamedPrograms<Network>::value)
            network.setNamedProgram (c.named);

        network.reset();
        Model model (c.baseId, c.named);

        auto controls = engineControls (2.0f);
        controls.modDepth = 1.0f;
        expectOscillatorsFollowTheModel (network, model, c.sampleRate, controls, c.stretches, offsetTolerance);
    }
}
} // namespace zel::test
