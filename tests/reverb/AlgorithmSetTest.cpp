/*
 * Tests AlgorithmSet, which plays a bank program on one of its algorithm types, optionally adding
 * a program variation that runs enhancer delays and LFOs. Each set is prepared with a rate and a
 * mask of types, then given a program and size, then reset, in the order makeSet follows. The
 * tests cover what a program load selects, how size changes glide the enhancer delays, and the
 * silence of types left unprepared. They also check that block processing matches per-sample
 * processing bit for bit, that prepare restores the LFO seeds, and that playing and program
 * changes allocate nothing.
 */
#include "reverb/AlgorithmSet.h"
#include "reverb/ReverbProgramTable.h"
#include "support/AllocationCounter.h"
#include "support/ReverbAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{
using zel::AlgorithmControls;
using zel::AlgorithmOutputs;
using zel::AlgorithmSet;

constexpr double rate = 48000.0;

// Bit n of the mask stands for type n: bank 34 plays type 2, so under 0b001 it stays silent.
std::unique_ptr<AlgorithmSet> makeSet (int bankId, std::uint32_t mask = 0b111)
{
    auto set = std::make_unique<AlgorithmSet>();
    set->prepare (rate, mask);
    set->setProgram (bankId, 1.0f);
    set->reset();
    return set;
}

// Seed 17 feeds every call the same noise, with left and right taking alternate draws. Only the
// decay is set.
std::vector<AlgorithmOutputs> runNoise (AlgorithmSet& set, int numSamples, float gain = 0.5f)
{
    zel::test::WhiteNoise noise (17);
    AlgorithmControls controls;
    controls.decaySeconds = 4.0f;
    std::vector<AlgorithmOutputs> out;

    for (int n = 0; n < numSamples; ++n)
        out.push_back (set.process (gain * noise.next(), gain * noise.next(), controls));

    return out;
}

// Uses exact float equality, so only identical outputs match.
bool operator== (const AlgorithmOutputs& a, const AlgorithmOutputs& b)
{
    return a.earlyLeft == b.earlyLeft && a.earlyRight == b.earlyRight && a.lateLeft == b.lateLeft
        && a.lateRight == b.lateRight;
}

/** The first derived program on a built type whose variation runs the enhancer. */
int derivedProgramWithEnhancer()
{
    // Returns the first id from 109 to 492 whose type is at most 2 and whose enhancerAmount
    // exceeds 0.001, or -1 if there is none.
    for (int id = 109; id < 493; ++id)
        if (zel::getBankProgramInfo (id).algorithmType <= 2 && zel::makeProgramVariation (id).enhancerAmount > 1.0e-3f)
            return id;

    return -1;
}
} // namespace

TEST (AlgorithmSetProgram, LoadsTypeBaseVariationAndEnhancerDelays)
{
    const struct
    {
        int bankId, type, baseId;
        bool variation, named;
    } rows[] {
        { 6, 0, 6, false, false },      { 18, 1, 18, false, false }, { 34, 2, 34, false, false },
        { 35, 2, 35, false, false },    { 621, 0, 0, true, true },   { 520, 8, 0, false, true },
        { 749, 10, 749, false, false },
    };

    for (const auto& row : rows)
    {
        auto set = makeSet (row.bankId);
        EXPECT_EQ (set->getAlgorithmType(), row.type) << row.bankId;
        EXPECT_EQ (set->getBaseId(), row.baseId) << row.bankId;
        EXPECT_EQ (set->hasProgramVariation(), row.variation) << row.bankId;

        for (int i = 0; i < AlgorithmSet::numEnhancerLfos; ++i)
            EXPECT_EQ (set->getEnhancerLfo (i).isNamedProgram(), row.named) << row.bankId;
    }

    // Without a variation the enhancer delays sit at 80 ms, spread by -0.9 % / +1.3 %, at once.
    auto set = makeSet (6);
    // 80 ms is 3840 samples at 48 kHz, so the delays sit at 3805.44 and 3889.92 with no fade.
    EXPECT_FLOAT_EQ (set->getEnhancerDelay (0).getCurrentLength(), 80.0f * 48.0f * 0.991f);
    EXPECT_FLOAT_EQ (set->getEnhancerDelay (1).getCurrentLength(), 80.0f * 48.0f * 1.013f);
    EXPECT_FALSE (set->getEnhancerDelay (0).isFading());

    // The size reaches them through its square root, within 0.45 .. 1.85.
    set->setProgram (6, 4.0f);
    // Size 4 is held to 1.85, whose root of 1.360 moves delay 0 to about 5176 samples.
    EXPECT_FLOAT_EQ (set->getEnhancerDelay (0).getCurrentLength(), std::sqrt (1.85f) * 80.0f * 48.0f * 0.991f);
}

TEST (AlgorithmSetProgram, SizeChangesGlideAndRepeatsDoNothing)
{
    auto set = makeSet (34);
    runNoise (*set, 100);

    // makeSet left the size at 1, so this repeat starts no fade.
    set->setSize (1.0f, false);
    EXPECT_FALSE (set->getEnhancerDelay (0).isFading());

    set->setSize (1.5f, false);
    EXPECT_TRUE (set->getEnhancerDelay (0).isFading());
    EXPECT_EQ (set->getSizeFactor(), 1.5f);

    // Passing true ends the glide at once, even at an unchanged size.
    set->setSize (1.5f, true);
    EXPECT_FALSE (set->getEnhancerDelay (0).isFading());
}

TEST (AlgorithmSetProgram, OnlyBuiltTypesInTheMaskArePrepared)
{
    AlgorithmSet all;
    all.prepare (rate, 0xFFFFFFFFu);
    EXPECT_EQ (all.getPreparedTypes(), AlgorithmSet::builtTypes);

    // A program of a type left out plays silence instead of touching empty buffers.
    auto set = makeSet (34, 0b001);
    EXPECT_EQ (set->getPreparedTypes(), 0b001u);

    for (const auto& o : runNoise (*set, 2000))
        ASSERT_TRUE (o == AlgorithmOutputs {});

    // Type 10 is not among the prepared types, so even a full mask leaves it silent.
    auto unbuilt = makeSet (749, 0xFFFFFFFFu);
    EXPECT_EQ (unbuilt->getAlgorithmType(), 10);

    for (const auto& o : runNoise (*unbuilt, 200))
        ASSERT_TRUE (o == AlgorithmOutputs {});
}

TEST (AlgorithmSetVariation, EnhancerRunsOnlyForProgramsThatHaveIt)
{
    const int enhanced = derivedProgramWithEnhancer();
    ASSERT_GE (enhanced, 109);

    auto set = makeSet (enhanced);
    ASSERT_TRUE (set->hasProgramVariation());
    const auto out = runNoise (*set, 9600, 1.0f);
    // 9600 samples are 200 ms at 48 kHz. The enhancer line must have been written, and the late
    // output must carry energy while staying under 16.
    EXPECT_GT (set->getEnhancerDelay (0).line.getFilled(), 0);

    double energy = 0.0;

    for (const auto& o : out)
    {
        ASSERT_TRUE (std::isfinite (o.lateLeft) && std::isfinite (o.lateRight) && std::isfinite (o.earlyLeft)
                     && std::isfinite (o.earlyRight));
        energy += (double) o.lateLeft * o.lateLeft;
        EXPECT_LT (std::abs (o.lateLeft), 16.0f);
    }

    EXPECT_GT (energy, 1.0);

    auto plain = makeSet (34);
    runNoise (*plain, 2000);
    EXPECT_EQ (plain->getEnhancerDelay (0).line.getFilled(), 0);
}

TEST (AlgorithmSetVariation, BlocksPlayExactlyAsSampleBySample)
{
    // The block path runs a varied program's type ahead of its variation stages and steps the
    // oscillators together; every output must still be the per-sample one, through size glides.
    // 18 plays type 1 and 6 type 0, whose own block paths run their diffusers and oscillators ahead
    // of the loop.
    const int enhanced = derivedProgramWithEnhancer();
    ASSERT_GE (enhanced, 109);

    for (const int id : { enhanced, 34, 18, 6 })
    {
        SCOPED_TRACE (id);
        auto bySample = makeSet (id);
        auto byBlock = makeSet (id);
        AlgorithmControls controls;
        controls.decaySeconds = 2.0f;
        zel::test::WhiteNoise noise (5);
        std::vector<float> left (9000), right (9000);

        for (size_t n = 0; n < left.size(); ++n)
        {
            left[n] = 0.5f * noise.next();
            right[n] = 0.5f * noise.next();
        }

        zel::AlgorithmOutputBlock block;
        int start = 0;

        for (const int length : { 1, 17, 64, 63, 64, 5 })
        {
            for (int pass = 0; pass < 40 && start + length <= (int) left.size(); ++pass)
            {
                // Passes of length 1 end at start 40 and those of 17 end at 720, so the 64s start
                // at 720 + 64k. The first window therefore catches only start 2000, and the second
                // only 2128, while the 1.6 glide is still running.
                if (start >= 2000 && start < 2000 + 64)
                {
                    bySample->setSize (1.6f, false);
                    byBlock->setSize (1.6f, false);
                    EXPECT_TRUE (byBlock->getEnhancerDelay (0).isFading());
                }

                // A change during the glide waits and starts when the glide ends, inside a block.
                if (start >= 2100 && start < 2100 + 64)
                {
                    bySample->setSize (0.7f, false);
                    byBlock->setSize (0.7f, false);
                    EXPECT_TRUE (byBlock->getEnhancerDelay (0).hasPendingLength());
                }

                // A twin set fed the same samples one at a time must give identical outputs, so
                // any drift between the two paths fails at its first sample.
                byBlock->processBlock (left.data() + start, right.data() + start, controls, block, length);

                for (int i = 0; i < length; ++i)
                {
                    const auto o =
                        bySample->process (left[(size_t) (start + i)], right[(size_t) (start + i)], controls);
                    const AlgorithmOutputs fromBlock { block.earlyLeft[i], block.earlyRight[i], block.lateLeft[i],
                                                       block.lateRight[i] };
                    ASSERT_TRUE (o == fromBlock) << "sample " << start + i;
                }

                start += length;
            }
        }
    }
}

TEST (AlgorithmSetVariation, EveryPrepareStartsFromTheSameSeeds)
{
    const int enhanced = derivedProgramWithEnhancer();

    // Two prepares in a row play exactly as one.
    AlgorithmSet once, twice;
    once.prepare (rate, 0b111);
    twice.prepare (rate, 0b111);
    twice.prepare (rate, 0b111);

    for (auto* set : { &once, &twice })
    {
        set->setProgram (enhanced, 1.0f);
        set->reset();
    }

    const auto a = runNoise (once, 4800);
    const auto b = runNoise (twice, 4800);

    for (size_t n = 0; n < a.size(); ++n)
        ASSERT_TRUE (a[n] == b[n]) << n;

    // A prepare after playing puts the generators back on their first seeds, which differ.
    AlgorithmSet fresh;
    fresh.prepare (rate, 0b111);
    // once has played 4800 samples, so its LFOs have moved on. twice, prepared again after
    // playing, must match a fresh prepare in state, seed and random value.
    twice.prepare (rate, 0b111);

    for (int i = 0; i < AlgorithmSet::numEnhancerLfos; ++i)
    {
        EXPECT_NE (once.getEnhancerLfo (i).getState(), fresh.getEnhancerLfo (i).getState()) << i;
        EXPECT_EQ (twice.getEnhancerLfo (i).getState(), fresh.getEnhancerLfo (i).getState()) << i;
        EXPECT_EQ (twice.getEnhancerLfo (i).getResetSeed(), fresh.getEnhancerLfo (i).getResetSeed()) << i;
        EXPECT_EQ (twice.getEnhancerLfo (i).getRandomValue(), 0.0f) << i;
    }

    EXPECT_NE (fresh.getEnhancerLfo (0).getState(), fresh.getEnhancerLfo (1).getState());
    EXPECT_NE (fresh.getEnhancerLfo (2).getState(), fresh.getEnhancerLfo (3).getState());
}

TEST (AlgorithmSetVariation, ProcessingAndProgramChangesDoNotAllocate)
{
    const int enhanced = derivedProgramWithEnhancer();
    // The set is built before counting starts, so prepare's buffers are not counted; only program
    // loads, size changes, resets and processing are.
    auto set = makeSet (6);
    AlgorithmControls controls;

    zel::test::ScopedAllocationCounter counter;

    for (const int id : { 18, 34, enhanced, 621, 35, 6 })
    {
        set->setProgram (id, 1.2f);
        set->setSize (0.8f, false);
        set->reset();

        for (int n = 0; n < 2000; ++n)
            set->process (0.1f, -0.1f, controls);
    }

    EXPECT_EQ (counter.allocations(), 0u);
}
