#pragma once

#include "reverb/AlgorithmTestSupport.h"
#include "support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <vector>

/* Behaviour that types 0 and 1 share, checked once for both. Each test file names the reverb style
   it plays in a small struct: Algorithm (the type), bankId, and sizePercent (the size the delay
   engine plays the style at). Where a type has checks of its own, the shared check hands them what
   it rendered, at the point where they belong. */
namespace zel::test
{
/** Prepared and loaded as the bank's set does it: prepare, setProgram with the set's size factor
    (times the program's size scale), reset. */
template <typename Style>
void loadLikeTheBank (typename Style::Algorithm& algorithm, double sampleRate, float sizePercent = Style::sizePercent)
{
    algorithm.prepare (sampleRate);
    algorithm.setProgram (getBaseProgramId (Style::bankId), typeSizeFor (Style::bankId, sizePercent));
    algorithm.reset();
}

/** The settled controls for the style at the size the delay engine plays it at. */
template <typename Style> AlgorithmControls styleControls (float decaySeconds)
{
    return engineControls (decaySeconds, Style::sizePercent);
}

/** The callable for a type with no checks of its own. */
struct NothingMore
{
    template <typename... Args> void operator() (Args&&...) const noexcept {}
};

/** afterReset (algorithm) runs once the reset network has been checked silent. */
template <typename Style, typename AfterReset = NothingMore>
void expectSilentForSilenceAndAfterReset (AfterReset afterReset = {})
{
    typename Style::Algorithm algorithm;
    loadLikeTheBank<Style> (algorithm, 48000.0);
    const auto controls = styleControls<Style> (2.0f);

    EXPECT_TRUE (runSilence (algorithm, 24000, controls).allZero());

    // A ringing network is silent after reset, and the voicing survives it.
    runImpulse (algorithm, 12000, controls);
    algorithm.reset();
    EXPECT_TRUE (runSilence (algorithm, 24000, controls).allZero());
    afterReset (algorithm);
    EXPECT_GT (sumOfSquares (runImpulse (algorithm, 6000, controls).lateLeft, 0, 6000), 0.0);
}

struct LateOnsetCase
{
    double sampleRate;
    float sizePercent;
    size_t firstSample;
};

/** The first late sample of an impulse response lands on c.firstSample; earlyPair (run) checks the
    early outputs of each run. */
template <typename Style, typename EarlyPair>
void expectLateOutputsWaitForTheShortestLine (std::initializer_list<LateOnsetCase> cases, EarlyPair earlyPair)
{
    for (const auto& c : cases)
    {
        typename Style::Algorithm algorithm;
        loadLikeTheBank<Style> (algorithm, c.sampleRate, c.sizePercent);
        const auto run = runImpulse (algorithm, (int) c.firstSample + 200, styleControls<Style> (2.0f));
        const double tolerance = 4.0 * c.sampleRate / 48000.0;
        EXPECT_NEAR ((double) run.firstLateSample(), (double) c.firstSample, tolerance)
            << c.sampleRate << " Hz, size " << c.sizePercent << " %";

        earlyPair (run);
    }
}

struct BandDecayCase
{
    float decay;
    double centreHz;
    double ratio; // expected T60 / decay
    double below, above; // tolerated relative error
};

/** The late left T60 in each case's octave lies within its bounds; cases with the same decay (kept
    together) share one render, which afterRender (ir, decay, fitEndDb) sees first. */
template <typename Style, size_t numCases, typename AfterRender = NothingMore>
void expectDecayTimesPerBand (const BandDecayCase (&cases)[numCases], AfterRender afterRender = {})
{
    constexpr double fs = 48000.0;
    float renderedDecay = -1.0f;
    double fitEndDb = -25.0;
    AlgorithmRun ir;

    for (const auto& c : cases)
    {
        if (c.decay != renderedDecay)
        {
            typename Style::Algorithm algorithm;
            loadLikeTheBank<Style> (algorithm, fs);

            // T30 where it is cheap, T20 for the longest decay to keep the run short; either way
            // long enough for the slowest band (the bass) to fall well below the end of the fit.
            fitEndDb = c.decay < 4.0f ? -35.0 : -25.0;
            const float lengthPerT60 = c.decay < 4.0f ? 0.9f : 0.6f;
            ir = runImpulse (algorithm, (int) ((1.48f * c.decay * lengthPerT60 + 0.4f) * fs),
                             styleControls<Style> (c.decay), 0.25f);
            renderedDecay = c.decay;
            afterRender (ir, c.decay, fitEndDb);
        }

        const double t60 = octaveBandT60 (ir.lateLeft, fs, c.centreHz, fitEndDb);
        EXPECT_GE (t60, c.ratio * c.decay * (1.0 - c.below)) << "decay " << c.decay << " s, octave " << c.centreHz;
        EXPECT_LE (t60, c.ratio * c.decay * (1.0 + c.above)) << "decay " << c.decay << " s, octave " << c.centreHz;
    }
}

template <typename Style> void expectDecayTimesHoldAtEverySampleRate()
{
    constexpr float decay = 1.0f;
    const double centres[] { 125.0, 2000.0, 12000.0 };

    const auto measure = [&] (double fs)
    {
        typename Style::Algorithm algorithm;
        loadLikeTheBank<Style> (algorithm, fs);
        const auto ir = runImpulse (algorithm, (int) (1.3 * fs), styleControls<Style> (decay), 0.25f);
        std::vector<double> t60;

        for (const double centre : centres)
            t60.push_back (octaveBandT60 (ir.lateLeft, fs, centre));

        return t60;
    };

    const auto reference = measure (48000.0);

    for (const double fs : { 44100.0, 96000.0, 192000.0 })
    {
        const auto t60 = measure (fs);

        for (size_t band = 0; band < t60.size(); ++band)
            EXPECT_NEAR (t60[band], reference[band], 0.1 * reference[band]) << fs << " Hz, octave " << centres[band];
    }
}

/** alsoCheck (ir) sees the impulse response after the late pair has been checked. */
template <typename Style, typename AlsoCheck = NothingMore>
void expectMonoInputGivesDecorrelatedTails (AlsoCheck alsoCheck = {})
{
    constexpr double fs = 48000.0;
    typename Style::Algorithm algorithm;
    loadLikeTheBank<Style> (algorithm, fs);
    const auto ir = runImpulse (algorithm, (int) fs, styleControls<Style> (2.0f));
    EXPECT_LT (std::abs (correlation (ir.lateLeft, ir.lateRight, (size_t) (0.1 * fs), (size_t) fs)), 0.5);
    alsoCheck (ir);
}

/** alsoCheck (channel, settled) sees each late output with its level in the second second. */
template <typename Style, typename AlsoCheck>
void expectFullScaleNoiseAtTheLongestDecayStaysBounded (AlsoCheck alsoCheck)
{
    constexpr double fs = 48000.0;
    typename Style::Algorithm algorithm;
    loadLikeTheBank<Style> (algorithm, fs);
    WhiteNoise noise (7u);
    const auto run = runAlgorithm (algorithm, (int) (4.0 * fs), styleControls<Style> (40.0f),
                                   [&noise] (int, float& l, float& r)
                                   {
                                       l = noise.next();
                                       r = noise.next();
                                   });

    ASSERT_TRUE (run.allFinite());

    // The tail has built up by the second second; from then on its level holds.
    for (const auto* channel : { &run.lateLeft, &run.lateRight })
    {
        const double settled = rms (*channel, (size_t) (1.0 * fs), (size_t) (2.0 * fs));
        EXPECT_LE (rms (*channel, (size_t) (3.0 * fs), (size_t) (4.0 * fs)), 1.05 * settled);
        alsoCheck (*channel, settled);
    }
}

/** Runs noise through a glide to glideSize, a change to otherProgram and a reset. */
template <typename Style> void expectNothingIsAllocatedWhileProcessing (float glideSize, int otherProgram)
{
    typename Style::Algorithm algorithm;
    loadLikeTheBank<Style> (algorithm, 48000.0);
    WhiteNoise noise (11u);
    auto controls = styleControls<Style> (3.0f);

    ScopedAllocationCounter counter;
    const auto feed = [&] (int numSamples)
    {
        for (int n = 0; n < numSamples; ++n)
            algorithm.process (noise.next(), noise.next(), controls);
    };

    feed (4800);
    algorithm.setSize (glideSize, false); // glides
    feed (4800);
    algorithm.setProgram (otherProgram, 0.8f); // a program change inside the bank's crossfade
    controls.decaySeconds = 0.2f; // the input allpasses shorten with a crossfade
    feed (9600);
    algorithm.setNamedProgram (true);
    algorithm.reset();
    feed (4800);
    EXPECT_EQ (counter.allocations(), 0u);
}

/** The random part of the line modulation starts from a fixed seed, however often the type was
    prepared before (the bank prepares again on every rate or block-size change). */
template <typename Style> void expectModulationIsTheSameAfterEveryPrepare()
{
    auto controls = styleControls<Style> (2.0f);
    controls.modDepth = 1.0f;

    typename Style::Algorithm once;
    loadLikeTheBank<Style> (once, 48000.0);
    const auto reference = runImpulse (once, 24000, controls);

    for (const int earlierPrepares : { 1, 2 })
    {
        typename Style::Algorithm again;

        for (int k = 0; k < earlierPrepares; ++k)
            again.prepare (k == 0 ? 44100.0 : 96000.0);

        loadLikeTheBank<Style> (again, 48000.0);
        const auto run = runImpulse (again, 24000, controls);
        EXPECT_TRUE (run.lateLeft == reference.lateLeft) << earlierPrepares;
        EXPECT_TRUE (run.lateRight == reference.lateRight) << earlierPrepares;
    }
}

/** A dying tail ends in exact zeros instead of circulating denormals, which would slow the audio
    thread down. */
template <typename Style> void expectTailsEndInExactSilence()
{
    constexpr double fs = 48000.0;
    typename Style::Algorithm algorithm;
    loadLikeTheBank<Style> (algorithm, fs);
    const auto run = runImpulse (algorithm, (int) (2.0 * fs), styleControls<Style> (0.1f));
    const auto quietFrom = (size_t) (1.75 * fs);

    for (size_t n = quietFrom; n < run.size(); ++n)
        ASSERT_TRUE (run.lateLeft[n] == 0.0f && run.lateRight[n] == 0.0f) << n;
}
} // namespace zel::test
