#pragma once

#include "reverb/AlgorithmTestSupport.h"
#include "reverb/ReverbBank.h"
#include "reverb/ReverbProgramTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

/* Checks for the algorithm types that no reverb style selects: they are heard only through the bank
   with a wider type mask, so besides the type alone they are checked there, program by program. */
namespace zel::test
{
/** Every algorithm type: the bank plays whatever program it is asked for. */
inline constexpr std::uint32_t everyType = 0xFFFFFFFFu;

/** Flat decay settings: every band decays in decaySeconds. */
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

struct NoiseThenSilenceCase
{
    double sampleRate;
    float sizePercent;
    int bankId;
    float noiseSeconds = 3.0f;
    float silenceSeconds = 20.0f;
    float decaySeconds = 4.0f;
};

/** Full-scale noise, then silence (3 s and 20 s unless a case asks for less): every output stays
    finite, and the last second has fallen with the decay (nothing runs away). */
template <typename Algorithm> void expectNoiseThenSilenceStaysFinite (std::initializer_list<NoiseThenSilenceCase> cases)
{
    // As in the engine, which runs the bank with denormals flushed: the long silence would
    // otherwise crawl through the filters' denormal states.
    const juce::ScopedNoDenormals noDenormals;

    for (const auto& c : cases)
    {
        Algorithm algorithm;
        loadProgram (algorithm, c.sampleRate, c.bankId, c.sizePercent);
        const auto controls = flatControls (c.decaySeconds, c.sizePercent);
        const int noiseSamples = (int) (c.noiseSeconds * c.sampleRate);
        const int totalSamples = noiseSamples + (int) (c.silenceSeconds * c.sampleRate);
        WhiteNoise noise (31u);
        double loud = 0.0, lastSecond = 0.0;
        bool finite = true;

        for (int n = 0; n < totalSamples && finite; ++n)
        {
            const bool on = n < noiseSamples;
            const float l = on ? noise.next() : 0.0f;
            const float r = on ? noise.next() : 0.0f;
            const auto o = algorithm.process (l, r, controls);
            const double energy = (double) o.earlyLeft * o.earlyLeft + (double) o.earlyRight * o.earlyRight
                + (double) o.lateLeft * o.lateLeft + (double) o.lateRight * o.lateRight;
            finite = std::isfinite (energy);

            if (n < noiseSamples)
                loud += energy;
            else if (n >= totalSamples - (int) c.sampleRate)
                lastSecond += energy;
        }

        const auto where = ::testing::Message()
            << "id " << c.bankId << " at " << c.sampleRate << " Hz, size " << c.sizePercent << " %";
        ASSERT_TRUE (finite) << where;
        EXPECT_GT (loud, 0.0) << where;

        // The fall the decay gives by the start of the last second, less 30 dB for the quantisers'
        // and the slices' last crumbs, and at least 60 dB.
        const double fallDb = 60.0 * (c.silenceSeconds - 1.0) / c.decaySeconds - 30.0;
        EXPECT_LT (lastSecond, std::min (1.0e-6, std::pow (10.0, -fallDb / 10.0)) * loud) << where;
    }
}

/** After noise and a reset, zero input gives exactly 0 on every output, for each program. */
template <typename Algorithm> void expectZeroInputAfterResetIsSilent (std::initializer_list<int> bankIds)
{
    for (const int id : bankIds)
    {
        Algorithm algorithm;
        loadProgram (algorithm, 48000.0, id);
        const auto controls = flatControls (2.0f);
        EXPECT_TRUE (runSilence (algorithm, 4800, controls).allZero()) << id;

        WhiteNoise noise (3u);
        runAlgorithm (algorithm, 9600, controls,
                      [&noise] (int, float& l, float& r)
                      {
                          l = noise.next();
                          r = noise.next();
                      });
        algorithm.reset();
        EXPECT_TRUE (runSilence (algorithm, 9600, controls).allZero()) << id;
    }
}

struct LateDecayCase
{
    int bankId;
    float decaySeconds;
};

/** The late pair's T60 (octave at 1 kHz, both channels summed) lies within 25 % of the decay set. */
template <typename Algorithm> void expectLateT60FollowsTheDecay (std::initializer_list<LateDecayCase> cases)
{
    constexpr double fs = 44100.0;

    for (const auto& c : cases)
    {
        Algorithm algorithm;
        loadProgram (algorithm, fs, c.bankId);
        // Long enough for the fit to -25 dB plus the build-up.
        const auto ir =
            runImpulse (algorithm, (int) ((0.65f * c.decaySeconds + 0.4f) * fs), flatControls (c.decaySeconds), 0.25f);
        std::vector<float> late (ir.size());

        for (size_t n = 0; n < late.size(); ++n)
            late[n] = ir.lateLeft[n] + ir.lateRight[n];

        const double t60 = octaveBandT60 (late, fs, 1000.0);
        EXPECT_NEAR (t60, c.decaySeconds, 0.25 * c.decaySeconds) << "id " << c.bankId;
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
    int from, to;
    /** The hold before the crossfade, in samples at 48 kHz. */
    int holdSamples;
};

/** A change between programs holds for its time with the output bit-identical to a bank that never
    changed, then fades over 12000 samples (0.25 s at 48 kHz) and swaps. Decay 1 s. */
inline void expectChangesHoldThenFade (std::initializer_list<BankChangeCase> cases)
{
    for (const auto& c : cases)
    {
        const auto where = ::testing::Message() << c.from << " -> " << c.to;
        auto reference = makeOpenBank (48000.0, c.from, 1.0f);
        auto bank = makeOpenBank (48000.0, c.from, 1.0f);
        WhiteNoise noiseA (5), noiseB (6);
        const auto runBoth = [&] (int numSamples)
        {
            bool same = true;

            for (int n = 0; n < numSamples; ++n)
            {
                const float l = 0.5f * noiseA.next(), r = 0.5f * noiseB.next();
                same = reference->processSample (l, r) == bank->processSample (l, r) && same;
            }

            return same;
        };

        ASSERT_TRUE (runBoth (2400)) << where;
        auto p = bank->getParameters();
        p.programIndex = c.to;
        bank->setParameters (p);
        ASSERT_EQ (bank->getChangePhase(), 1) << where;
        EXPECT_EQ (bank->getHoldRemaining(), c.holdSamples) << where;
        EXPECT_EQ (bank->getFadeStep(), 1.0f / 12000.0f) << where;

        EXPECT_TRUE (runBoth (c.holdSamples)) << where;
        EXPECT_EQ (bank->getChangePhase(), 2) << where;
        EXPECT_TRUE (runBoth (1)) << where; // s = 0 on the fade's first sample
        runBoth (12000 - 2);
        EXPECT_EQ (bank->getChangePhase(), 2) << where;
        runBoth (2);
        EXPECT_EQ (bank->getChangePhase(), 0) << where;
        EXPECT_EQ (bank->getCurrentProgram(), c.to) << where;
    }
}
} // namespace zel::test
