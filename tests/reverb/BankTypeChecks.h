#pragma once

#include "reverb/AlgorithmSet.h"
#include "reverb/AlgorithmTestSupport.h"
#include "reverb/ReverbBank.h"
#include "reverb/ReverbProgramTable.h"
#include "support/AllocationCounter.h"
#include "support/ReverbAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

/* Checks for the bank's algorithm types that the product's styles never select: they are heard only
   through the bank with a wider type mask, so each is checked alone, through an algorithm set
   prepared for it, and through the bank, program by program. A check that runs the type takes a
   maker (TypeAlone or TypeInASet) that loads it on a bank id at a rate and size. */
namespace zel::test
{
/** Every algorithm type: the bank plays whatever program it is asked for. */
inline constexpr std::uint32_t everyType = 0xFFFFFFFFu;

/** Controls with the same decay time in every band. */
inline AlgorithmControls flatControls (float decaySeconds, float sizePercent = 100.0f)
{
    auto c = engineControls (decaySeconds, sizePercent);
    c.highDecayRatio = 1.0f;
    c.bassMultiplier = 1.0f;
    return c;
}

/** Prepared, loaded at a size percentage and reset as the bank's set does it for bankId. */
template <typename Algorithm>
void loadProgram (Algorithm& algorithm, double sampleRate, int bankId, float sizePercent = 100.0f)
{
    algorithm.prepare (sampleRate);
    algorithm.setProgram (getBaseProgramId (bankId), typeSizeFor (bankId, sizePercent));
    algorithm.reset();
}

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

/** Makes the type's own class, loaded as the bank's set loads it. */
template <typename Algorithm> struct TypeAlone
{
    std::unique_ptr<Algorithm> operator() (double sampleRate, int bankId, float sizePercent = 100.0f) const
    {
        auto algorithm = std::make_unique<Algorithm>();
        loadProgram (*algorithm, sampleRate, bankId, sizePercent);
        return algorithm;
    }
};

/** Makes an algorithm set prepared for the type alone. */
struct TypeInASet
{
    int type;

    std::unique_ptr<AlgorithmSet> operator() (double sampleRate, int bankId, float sizePercent = 100.0f) const
    {
        return makeTypeSet (type, bankId, sampleRate, sizePercent);
    }
};

/** The bank ids that play a type: base, derived and named. */
inline std::vector<int> bankIdsOfType (int type)
{
    std::vector<int> ids;

    for (int id = 0; id < ReverbProgramRange::numBankPrograms; ++id)
        if (getBankProgramInfo (id).algorithmType == type)
            ids.push_back (id);

    return ids;
}

/** Some derived and named programs that play on a base id of algorithm type `type`. */
inline std::vector<int> derivedProgramsOfType (int type, int howMany)
{
    std::vector<int> ids;

    for (int id = ReverbProgramRange::firstDerived;
         id < ReverbProgramRange::numBankPrograms && (int) ids.size() < howMany; id += 7)
        if (getBankProgramInfo (id).algorithmType == type && getBaseProgramId (id) != id)
            ids.push_back (id);

    return ids;
}

inline void fillNoise (WhiteNoise& noise, float& l, float& r) noexcept
{
    l = noise.next();
    r = noise.next();
}

/** Silence in gives exact zeros out, before and after a reset that follows a noise burst. */
template <typename Make>
void expectSilenceGivesExactZeros (const Make& make, std::initializer_list<int> ids,
                                   const AlgorithmControls& controls = engineControls (3.0f))
{
    for (const int id : ids)
    {
        auto algorithm = make (48000.0, id);
        EXPECT_TRUE (runSilence (*algorithm, 9600, controls).allZero()) << "bank id " << id;

        WhiteNoise noise (3u);
        runAlgorithm (*algorithm, 9600, controls, [&noise] (int, float& l, float& r) { fillNoise (noise, l, r); });
        algorithm->reset();
        EXPECT_TRUE (runSilence (*algorithm, 9600, controls).allZero()) << "bank id " << id << " after reset";
    }
}

struct NoiseThenSilenceCase
{
    double sampleRate;
    float sizePercent;
    int bankId;
    /** The longest decay the product offers, unless a case asks for a shorter one. */
    float decaySeconds = 40.0f;
    /** Every band decays in decaySeconds; otherwise the bass rings longer and the highs shorter. */
    bool flatBands = false;
    float noiseSeconds = 3.0f;
    float silenceSeconds = 20.0f;
};

/** Full-scale square noise, then silence: every output stays finite and within 24 dB of full scale,
    and where the decay would bring it down by 90 dB or more, the last second has fallen with it
    (nothing runs away). */
template <typename Make>
void expectNoiseThenSilenceStaysFinite (const Make& make, std::initializer_list<NoiseThenSilenceCase> cases)
{
    // As in the engine, which runs the bank with denormals flushed: the long silence would
    // otherwise crawl through the filters' denormal states.
    const juce::ScopedNoDenormals noDenormals;

    for (const auto& c : cases)
    {
        auto algorithm = make (c.sampleRate, c.bankId, c.sizePercent);
        const auto controls =
            c.flatBands ? flatControls (c.decaySeconds, c.sizePercent) : engineControls (c.decaySeconds, c.sizePercent);
        const int noiseSamples = (int) (c.noiseSeconds * c.sampleRate);
        const int totalSamples = noiseSamples + (int) (c.silenceSeconds * c.sampleRate);
        WhiteNoise noise (9u);
        double loud = 0.0, lastSecond = 0.0;
        float peakInSilence = 0.0f;
        bool finite = true;

        for (int n = 0; n < totalSamples && finite; ++n)
        {
            const bool on = n < noiseSamples;
            const float l = on ? (noise.next() > 0.0f ? 1.0f : -1.0f) : 0.0f;
            const float r = on ? (noise.next() > 0.0f ? 1.0f : -1.0f) : 0.0f;
            const auto o = algorithm->process (l, r, controls);
            const double energy = (double) o.earlyLeft * o.earlyLeft + (double) o.earlyRight * o.earlyRight
                + (double) o.lateLeft * o.lateLeft + (double) o.lateRight * o.lateRight;
            finite = std::isfinite (energy);

            if (on)
            {
                loud += energy;
                continue;
            }

            for (const float x : { o.earlyLeft, o.earlyRight, o.lateLeft, o.lateRight })
                peakInSilence = std::max (peakInSilence, std::abs (x));

            if (n >= totalSamples - (int) c.sampleRate)
                lastSecond += energy;
        }

        const auto where = ::testing::Message()
            << "bank id " << c.bankId << " at " << c.sampleRate << " Hz, size " << c.sizePercent << " %";
        ASSERT_TRUE (finite) << where;
        EXPECT_GT (loud, 0.0) << where;
        EXPECT_LT (peakInSilence, 16.0f) << where;

        // The fall the decay gives by the start of the last second, less 30 dB for the quantisers'
        // and the slices' last crumbs, and at least 60 dB.
        const double fallDb = 60.0 * (c.silenceSeconds - 1.0) / c.decaySeconds - 30.0;

        if (fallDb >= 60.0)
        {
            EXPECT_LT (lastSecond, std::pow (10.0, -fallDb / 10.0) * loud) << where;
        }
    }
}

struct LateDecayCase
{
    int bankId;
    float decaySeconds;
};

/** The T60 of the late pair (1 kHz octave, flat decay settings) lies within 25 % of the decay set,
    for each late output and for both summed. */
template <typename Make> void expectLateT60FollowsTheDecay (const Make& make, const std::vector<LateDecayCase>& cases)
{
    constexpr double fs = 48000.0;

    for (const auto& c : cases)
    {
        auto algorithm = make (fs, c.bankId);
        WhiteNoise noise (5u);
        // A short burst, so a type that works in blocks still takes it in whole; long enough for the
        // fit to -25 dB plus the build-up.
        const int length = (int) ((0.65 * c.decaySeconds + 0.6) * fs);
        const auto ir = runAlgorithm (*algorithm, length, flatControls (c.decaySeconds),
                                      [&noise] (int n, float& l, float& r)
                                      {
                                          l = n < 96 ? 0.5f * noise.next() : 0.0f;
                                          r = n < 96 ? 0.5f * noise.next() : 0.0f;
                                      });
        std::vector<float> both (ir.size());

        for (size_t n = 0; n < both.size(); ++n)
            both[n] = ir.lateLeft[n] + ir.lateRight[n];

        for (const std::vector<float>* channel : { &ir.lateLeft, &ir.lateRight, &std::as_const (both) })
        {
            const double t60 = octaveBandT60 (*channel, fs, 1000.0);
            EXPECT_NEAR (t60, c.decaySeconds, 0.25 * c.decaySeconds)
                << "bank id " << c.bankId << ", decay " << c.decaySeconds << " s";
        }
    }
}

/** Each id at decays of 1 s and 4 s. */
inline std::vector<LateDecayCase> atOneAndFourSeconds (std::initializer_list<int> ids)
{
    std::vector<LateDecayCase> cases;

    for (const int id : ids)
        for (const float d : { 1.0f, 4.0f })
            cases.push_back ({ id, d });

    return cases;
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

/** A bank prepared at a rate with every type open, playing bankId. */
inline std::unique_ptr<ReverbBank> makeOpenBank (double sampleRate, int bankId, float decaySeconds = 2.0f)
{
    auto bank = std::make_unique<ReverbBank>();
    bank->typeMask = everyType;
    bank->modulationUnitsEnabled = false;
    auto p = ReverbParameters::bankDefaults();
    p.programIndex = bankId;
    p.decaySeconds = decaySeconds;
    p.mode = 1;
    bank->setParameters (p);
    bank->prepare (sampleRate, 512);
    return bank;
}

/** Each program plays through the bank at decay 0.5 s: a second of noise gives a finite output of
    sane level, and the last 0.4 s of 1.5 s of silence afterwards is far quieter (by then the gated
    programs have closed and the reverse ones have played their last slice). */
inline void expectProgramsPlayThroughTheBank (const std::vector<int>& ids, double sampleRate = 48000.0)
{
    for (const int id : ids)
    {
        auto bank = makeOpenBank (sampleRate, id, 0.5f);
        ASSERT_EQ (bank->getCurrentProgram(), id);
        WhiteNoise noise (8);
        const int noiseSamples = (int) (1.0 * sampleRate), silenceSamples = (int) (1.5 * sampleRate);
        const int quietFrom = noiseSamples + silenceSamples - (int) (0.4 * sampleRate);
        double loud = 0.0, quiet = 0.0;

        for (int n = 0; n < noiseSamples + silenceSamples; ++n)
        {
            const bool on = n < noiseSamples;
            const auto [l, r] = bank->processSample (on ? 0.5f * noise.next() : 0.0f, on ? 0.5f * noise.next() : 0.0f);
            ASSERT_TRUE (std::isfinite (l) && std::isfinite (r)) << id << " at sample " << n;

            if (n >= noiseSamples / 2 && on)
                loud += (double) l * l + (double) r * r;
            else if (n >= quietFrom)
                quiet += (double) l * l + (double) r * r;
        }

        const double level = std::sqrt (loud / (noiseSamples / 2) / 2);
        EXPECT_GT (level, 1.0e-3) << id;
        EXPECT_LT (level, 4.0) << id;
        EXPECT_LT (quiet, 1.0e-3 * loud) << id;
    }
}

struct BankChangeCase
{
    int from;
    int to;
    /** What the incoming program's change holds for before its crossfade, in ms. */
    double holdMs;
};

/** Through a bank with every type playable, at decay 1 s: a change holds for the incoming
    program's time with the output bit-identical to a bank that never changed, then crossfades over
    12000 samples (0.25 s at 48 kHz), starting from the old program alone, and the new program plays
    on its own. */
inline void expectChangesHoldThenFade (std::initializer_list<BankChangeCase> cases)
{
    constexpr double fs = 48000.0;

    for (const auto& c : cases)
    {
        const auto where = ::testing::Message() << c.from << " -> " << c.to;
        auto reference = makeOpenBank (fs, c.from, 1.0f);
        auto bank = makeOpenBank (fs, c.from, 1.0f);
        ASSERT_EQ (bank->getCurrentProgram(), c.from) << where;
        WhiteNoise noise (21u);

        const auto runBoth = [&] (int numSamples)
        {
            bool same = true;

            for (int n = 0; n < numSamples; ++n)
            {
                const float l = 0.5f * noise.next(), r = 0.5f * noise.next();
                const auto a = reference->processSample (l, r);
                const auto b = bank->processSample (l, r);
                EXPECT_TRUE (std::isfinite (b.first) && std::isfinite (b.second)) << where;
                same = same && a == b;
            }

            return same;
        };

        ASSERT_TRUE (runBoth (2400)) << where;
        auto p = bank->getParameters();
        p.programIndex = c.to;
        bank->setParameters (p);

        const int hold = bank->getHoldRemaining();
        ASSERT_EQ (bank->getChangePhase(), 1) << where;
        // Less than a sample from the time: exact where the time is a whole number of samples.
        EXPECT_LT (std::abs (hold - fs * 0.001 * c.holdMs), 1.0) << where << ", hold " << hold;
        EXPECT_EQ (bank->getFadeStep(), 1.0f / 12000.0f) << where;
        EXPECT_EQ (bank->getIdleSet().getBankId(), c.to) << where;

        EXPECT_TRUE (runBoth (hold)) << where;
        EXPECT_EQ (bank->getChangePhase(), 2) << where;
        EXPECT_TRUE (runBoth (1)) << where; // s = 0 on the fade's first sample
        EXPECT_FALSE (runBoth (599)) << where;

        runBoth (12000 - 601);
        EXPECT_EQ (bank->getChangePhase(), 2) << where;
        runBoth (2);
        EXPECT_EQ (bank->getChangePhase(), 0) << where;
        EXPECT_EQ (bank->getCurrentProgram(), c.to) << where;
        EXPECT_EQ (bank->getActiveSet().getBankId(), c.to) << where;
        EXPECT_EQ (bank->getActiveSet().getAlgorithmType(), getBankProgramInfo (c.to).algorithmType) << where;
    }
}

/** A bank with every type open, started on firstId, changes to each of ids at a size (and a decay,
    where one is given) and plays half a second of noise on each; then it is reset and plays on.
    Nothing allocates after the prepare. */
inline void expectBankChangesDoNotAllocate (int firstId, std::initializer_list<int> ids, float sizePercent,
                                            float decaySeconds = 0.0f)
{
    auto bank = makeOpenBank (48000.0, firstId);
    WhiteNoise noise (4);
    ScopedAllocationCounter counter;

    for (const int id : ids)
    {
        auto p = bank->getParameters();
        p.programIndex = id;
        p.sizePercent = sizePercent;

        if (decaySeconds > 0.0f)
            p.decaySeconds = decaySeconds;

        bank->setParameters (p);

        for (int n = 0; n < 24000; ++n)
            bank->processSample (noise.next(), noise.next());
    }

    bank->resetAll();
    bank->processSample (1.0f, 1.0f);
    EXPECT_EQ (counter.allocations(), 0u);
}

/** 6000 samples of noise through a loaded type, with a size glide at 1500, the decay cut at 2500,
    another program loaded by loadAnother at 3000 and a reset at 4500: nothing allocates. */
template <typename Algorithm, typename LoadAnother>
void expectProcessingAndRetuningDoNotAllocate (Algorithm& reverb, LoadAnother&& loadAnother)
{
    WhiteNoise noise (3u);
    auto controls = engineControls (2.0f);
    ScopedAllocationCounter counter;

    for (int n = 0; n < 6000; ++n)
    {
        if (n == 1500)
            reverb.setSize (1.4f, false);

        if (n == 3000)
            loadAnother (reverb);

        if (n == 4500)
            reverb.reset();

        controls.decaySeconds = n < 2500 ? 2.0f : 0.3f;
        reverb.process (noise.next(), noise.next(), controls);
    }

    EXPECT_EQ (counter.allocations(), 0u);
}
} // namespace zel::test
