#pragma once

#include "reverb/AlgorithmSet.h"
#include "reverb/AlgorithmTestSupport.h"
#include "reverb/ReverbBank.h"
#include "reverb/ReverbProgramTable.h"
#include "support/ReverbAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

/* Checks for the bank's algorithm types that the product's styles never select: each runs the
   type through an algorithm set prepared for it alone (or through a bank with the type mask wide
   open), as the bank plays any of its programs. A test file hands in its type and the bank ids
   that stand for it. */
namespace zel::test
{
/** A set prepared for one type, on a bank program at a size percentage, reset as the bank does. */
inline std::unique_ptr<AlgorithmSet> makeTypeSet (int type, int bankId, double sampleRate, float sizePercent = 100.0f)
{
    // A program of another type would not be prepared, and its silence would prove nothing.
    EXPECT_EQ (getBankProgramInfo (bankId).algorithmType, type) << "bank id " << bankId;
    auto set = std::make_unique<AlgorithmSet>();
    set->prepare (sampleRate, 1u << type);
    set->setProgram (bankId, bankSizeFactor (sizePercent));
    set->reset();
    return set;
}

/** The bank ids that play a type: base, derived and named. */
inline std::vector<int> bankIdsOfType (int type)
{
    std::vector<int> ids;

    for (int id = 0; id < ReverbProgramRange::numBankPrograms; ++id)
        if (getBankProgramInfo (id).algorithmType == type)
            ids.push_back (id);

    return ids;
}

/** Controls with the same decay time in every band. */
inline AlgorithmControls flatDecayControls (float decaySeconds)
{
    auto c = engineControls (decaySeconds);
    c.bassMultiplier = 1.0f;
    c.highDecayRatio = 1.0f;
    return c;
}

inline void fillNoise (WhiteNoise& noise, float& l, float& r) noexcept
{
    l = noise.next();
    r = noise.next();
}

/** Silence in gives exact zeros out, before and after a reset that follows a noise burst. */
inline void expectSilenceGivesExactZeros (int type, std::initializer_list<int> ids)
{
    for (const int id : ids)
    {
        auto set = makeTypeSet (type, id, 48000.0);
        const auto controls = engineControls (3.0f);
        EXPECT_TRUE (runSilence (*set, 9600, controls).allZero()) << "bank id " << id;

        WhiteNoise noise (3u);
        runAlgorithm (*set, 9600, controls, [&noise] (int, float& l, float& r) { fillNoise (noise, l, r); });
        set->reset();
        EXPECT_TRUE (runSilence (*set, 9600, controls).allZero()) << "bank id " << id << " after reset";
    }
}

/** Every program of the type sounds for noise, survives a size glide, dies away after it and never
    gives a value that is not finite. */
inline void expectEveryProgramPlaysChangesAndDecays (int type)
{
    const auto ids = bankIdsOfType (type);
    ASSERT_FALSE (ids.empty());
    constexpr int tenth = 4800;

    for (const int id : ids)
    {
        auto set = makeTypeSet (type, id, 48000.0);
        WhiteNoise noise ((std::uint32_t) id);
        const auto ringing = engineControls (1.0f);
        const auto feed = [&noise] (int, float& l, float& r) { fillNoise (noise, l, r); };
        const auto first = runAlgorithm (*set, tenth, ringing, feed);
        set->setSize (1.4f, false);
        const auto second = runAlgorithm (*set, tenth, ringing, feed);
        const auto ring = runSilence (*set, 2 * tenth, ringing);
        const auto tail = runSilence (*set, 7 * tenth, engineControls (0.1f));

        ASSERT_TRUE (first.allFinite() && second.allFinite() && ring.allFinite() && tail.allFinite())
            << "bank id " << id;

        const auto energy = [] (const AlgorithmRun& run, int from, int to, bool early)
        {
            const auto& l = early ? run.earlyLeft : run.lateLeft;
            const auto& r = early ? run.earlyRight : run.lateRight;
            return sumOfSquares (l, (size_t) from, (size_t) to) + sumOfSquares (r, (size_t) from, (size_t) to);
        };

        // Then the decay is cut to 0.1 s: 0.6 s on, everything is 40 dB below what played (the
        // enhancer of some derived programs rings longest).
        const double late = energy (second, 0, tenth, false) + energy (ring, 0, 2 * tenth, false);
        const double early = energy (second, 0, tenth, true) + energy (ring, 0, 2 * tenth, true);
        const double ending = energy (tail, 6 * tenth, 7 * tenth, false) + energy (tail, 6 * tenth, 7 * tenth, true);
        EXPECT_GT (late, 1.0e-2) << "bank id " << id;
        EXPECT_GT (early, 1.0e-2) << "bank id " << id;
        EXPECT_LT (ending, 1.0e-4 * (late + early)) << "bank id " << id;
    }
}

struct FiniteRunCase
{
    double sampleRate;
    float sizePercent;
    int bankId;
};

/** 3 s of full-scale noise at the longest decay, then 20 s of silence: every output finite and the
    tail bounded. */
inline void expectFullScaleNoiseThenSilenceStaysFinite (int type, std::initializer_list<FiniteRunCase> cases)
{
    for (const auto& c : cases)
    {
        auto set = makeTypeSet (type, c.bankId, c.sampleRate, c.sizePercent);
        WhiteNoise noise (9u);
        const auto controls = engineControls (40.0f, c.sizePercent);
        const int second = (int) c.sampleRate;
        const auto loud = runAlgorithm (*set, 3 * second, controls,
                                        [&noise] (int, float& l, float& r)
                                        {
                                            l = noise.next() > 0.0f ? 1.0f : -1.0f;
                                            r = noise.next() > 0.0f ? 1.0f : -1.0f;
                                        });
        const auto quiet = runSilence (*set, 20 * second, controls);

        ASSERT_TRUE (loud.allFinite() && quiet.allFinite())
            << "bank id " << c.bankId << " at " << c.sampleRate << " Hz, size " << c.sizePercent;

        for (const auto* channel : { &quiet.lateLeft, &quiet.lateRight, &quiet.earlyLeft, &quiet.earlyRight })
            for (const float x : *channel)
                ASSERT_LT (std::abs (x), 16.0f) << "bank id " << c.bankId << " at " << c.sampleRate << " Hz";
    }
}

/** The T60 of both late outputs (1 kHz octave, flat decay settings) lies within 25 % of the decay
    time for each id and each decay. */
inline void expectLateDecayFollowsTheDecayTime (int type, std::initializer_list<int> ids,
                                                std::initializer_list<float> decays = { 1.0f, 4.0f })
{
    constexpr double fs = 48000.0;

    for (const int id : ids)
        for (const float d : decays)
        {
            auto set = makeTypeSet (type, id, fs);
            WhiteNoise noise (5u);
            // A short burst, so a type that works in blocks still takes it in whole.
            const int length = (int) ((0.55 * d + 0.6) * fs);
            const auto ir = runAlgorithm (*set, length, flatDecayControls (d),
                                          [&noise] (int n, float& l, float& r)
                                          {
                                              l = n < 96 ? 0.5f * noise.next() : 0.0f;
                                              r = n < 96 ? 0.5f * noise.next() : 0.0f;
                                          });

            for (const auto* channel : { &ir.lateLeft, &ir.lateRight })
            {
                const double t60 = octaveBandT60 (*channel, fs, 1000.0);
                EXPECT_NEAR (t60, d, 0.25 * d) << "bank id " << id << ", decay " << d << " s";
            }
        }
}

struct BankChangeCase
{
    int from;
    int to;
    /** What the incoming program's change holds for before its crossfade, in ms. */
    double holdMs;
};

/** Through a bank with every built type playable: a change holds for the incoming program's time,
    the output stays the old program's sample for sample while it holds, then crossfades over 12000
    samples (0.25 s at 48 kHz) and the new program plays on its own. */
inline void expectChangesBetweenTypesHoldThenFade (std::initializer_list<BankChangeCase> cases)
{
    constexpr double fs = 48000.0;

    const auto makeBank = [] (int bankId)
    {
        auto bank = std::make_unique<ReverbBank>();
        bank->typeMask = ~0u;
        bank->modulationUnitsEnabled = false;
        auto p = ReverbParameters::bankDefaults();
        p.programIndex = bankId;
        bank->setParameters (p);
        bank->prepare (fs, 512);
        return bank;
    };

    for (const auto& c : cases)
    {
        auto reference = makeBank (c.from);
        auto bank = makeBank (c.from);
        ASSERT_EQ (bank->getCurrentProgram(), c.from);
        WhiteNoise noise (21u);

        const auto runBoth = [&] (int numSamples)
        {
            bool same = true;

            for (int n = 0; n < numSamples; ++n)
            {
                const float l = 0.5f * noise.next(), r = 0.5f * noise.next();
                const auto a = reference->processSample (l, r);
                const auto b = bank->processSample (l, r);
                same = same && a == b && std::isfinite (b.first) && std::isfinite (b.second);
            }

            return same;
        };

        ASSERT_TRUE (runBoth (2400));
        auto p = bank->getParameters();
        p.programIndex = c.to;
        bank->setParameters (p);

        const int hold = bank->getHoldRemaining();
        EXPECT_EQ (bank->getChangePhase(), 1) << c.from << " to " << c.to;
        EXPECT_NEAR (hold, fs * 0.001 * c.holdMs, 1.0) << c.from << " to " << c.to;
        EXPECT_EQ (bank->getIdleSet().getBankId(), c.to);

        EXPECT_TRUE (runBoth (hold)) << c.from << " to " << c.to;
        EXPECT_EQ (bank->getChangePhase(), 2) << c.from << " to " << c.to;
        EXPECT_FALSE (runBoth (600)) << c.from << " to " << c.to;

        runBoth (12000 - 601);
        EXPECT_EQ (bank->getChangePhase(), 2) << c.from << " to " << c.to;
        runBoth (2);
        EXPECT_EQ (bank->getChangePhase(), 0) << c.from << " to " << c.to;
        EXPECT_EQ (bank->getCurrentProgram(), c.to);
        EXPECT_EQ (bank->getActiveSet().getBankId(), c.to);
        EXPECT_EQ (bank->getActiveSet().getAlgorithmType(), getBankProgramInfo (c.to).algorithmType);
    }
}
} // namespace zel::test
