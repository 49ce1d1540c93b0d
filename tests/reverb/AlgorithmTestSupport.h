#pragma once

#include "dsp/DspMath.h"
#include "reverb/AlgorithmRecords.h"
#include "reverb/ReverbProgramTable.h"
#include "support/ReverbAnalysis.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <vector>

namespace zel::test
{
/** The four outputs of an algorithm type over a run. */
struct AlgorithmRun
{
    std::vector<float> earlyLeft, earlyRight, lateLeft, lateRight;

    size_t size() const noexcept { return lateLeft.size(); }

    /** Index of the first sample where either late output is not exactly 0, or size(). */
    size_t firstLateSample() const noexcept
    {
        for (size_t n = 0; n < size(); ++n)
            if (lateLeft[n] != 0.0f || lateRight[n] != 0.0f)
                return n;

        return size();
    }

    bool allFinite() const noexcept
    {
        for (const auto* channel : { &earlyLeft, &earlyRight, &lateLeft, &lateRight })
            for (const float x : *channel)
                if (! std::isfinite (x))
                    return false;

        return true;
    }

    bool allZero() const noexcept
    {
        for (const auto* channel : { &earlyLeft, &earlyRight, &lateLeft, &lateRight })
            for (const float x : *channel)
                if (x != 0.0f)
                    return false;

        return true;
    }
};

/** Runs numSamples through an algorithm type; input (n, left&, right&) fills each input sample. */
template <typename Algorithm, typename Input>
AlgorithmRun runAlgorithm (Algorithm& algorithm, int numSamples, const AlgorithmControls& controls, Input&& input)
{
    AlgorithmRun run;

    for (auto* channel : { &run.earlyLeft, &run.earlyRight, &run.lateLeft, &run.lateRight })
        channel->resize ((size_t) numSamples);

    for (int n = 0; n < numSamples; ++n)
    {
        float l = 0.0f, r = 0.0f;
        input (n, l, r);
        const auto out = algorithm.process (l, r, controls);
        const auto i = (size_t) n;
        run.earlyLeft[i] = out.earlyLeft;
        run.earlyRight[i] = out.earlyRight;
        run.lateLeft[i] = out.lateLeft;
        run.lateRight[i] = out.lateRight;
    }

    return run;
}

/** A mono impulse of the given height at sample 0. */
template <typename Algorithm>
AlgorithmRun runImpulse (Algorithm& algorithm, int numSamples, const AlgorithmControls& controls, float height = 1.0f)
{
    return runAlgorithm (algorithm, numSamples, controls,
                         [height] (int n, float& l, float& r) { l = r = n == 0 ? height : 0.0f; });
}

template <typename Algorithm>
AlgorithmRun runSilence (Algorithm& algorithm, int numSamples, const AlgorithmControls& controls)
{
    return runAlgorithm (algorithm, numSamples, controls, [] (int, float&, float&) {});
}

/** The bank's size factor for a size percentage. */
inline float bankSizeFactor (float sizePercent)
{
    const float s = std::clamp (sizePercent, 10.0f, 200.0f);

    if (s < 25.0f)
        return (s - 10.0f) / 15.0f * 0.33f + 0.35f;

    if (s <= 100.0f)
        return smoothstep ((s - 25.0f) / 75.0f) * 0.32f + 0.68f;

    return smoothstep ((s - 100.0f) / 100.0f) * 0.55f + 1.0f;
}

/** The size factor the bank's set hands a type for a bank id at a size percentage. */
inline float typeSizeFor (int bankId, float sizePercent)
{
    return bankSizeFactor (sizePercent) * makeProgramVariation (bankId).sizeScale;
}

/** The controls the bank computes, once its smoothers have settled, from the settings that the
    delay engine sends for its reverb styles (voicing mode 0, shape 50 %). */
inline AlgorithmControls engineControls (float decaySeconds, float sizePercent = 100.0f)
{
    AlgorithmControls c;
    c.decaySeconds = decaySeconds;
    c.diffusion = 0.5f;
    c.sizeFactor = bankSizeFactor (sizePercent);
    c.modRateHz = 2.53f;
    c.modDepth = 0.38f * 0.82f;
    c.highDecayRatio = std::pow (10.0f, -18.0f / 60.0f);
    c.bassMultiplier = 1.5f;
    c.dampingRoot = 1.0f;
    c.dampingHz = 6000.0f;
    c.crossoverHz = 700.0f;
    c.shape = 1.0f; // the shape curve at 50 %
    return c;
}

/** One run of expectBlocksPlayAsSampleBySample: a voicing at a rate, decay, input level and size. */
struct BlockCase
{
    int baseId;
    double rate;
    float decaySeconds;
    float amplitude;
    float size;
};

/** A type's block path takes the widest registers the CPU has, or SSE2 alone when prepare is told
    so; both must give process's bits, in blocks of 1 to 64 samples: while the lines fill, once they
    are full, through a size glide (to 1.3), and with an infinite and a NaN input sample. */
template <typename Algorithm> void expectBlocksPlayAsSampleBySample (std::initializer_list<BlockCase> cases)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.baseId << " at " << c.rate << " Hz, size " << c.size);
        Algorithm bySample, wide, narrow;

        for (auto* reverb : { &bySample, &wide, &narrow })
        {
            reverb->prepare (c.rate, reverb != &narrow);
            reverb->setProgram (c.baseId, c.size);
            reverb->reset();
        }

        const auto controls = engineControls (c.decaySeconds);
        const juce::ScopedNoDenormals noDenormals;
        WhiteNoise noise (11);
        const int total = (int) (0.8 * c.rate) + 2000;
        const int glideAt = total - 1500;
        std::vector<float> left ((size_t) total), right ((size_t) total);

        for (size_t n = 0; n < left.size(); ++n)
        {
            left[n] = c.amplitude * noise.next();
            right[n] = c.amplitude * noise.next();
        }

        left[1000] = std::numeric_limits<float>::infinity();
        right[1001] = std::numeric_limits<float>::quiet_NaN();

        AlgorithmOutputBlock fromWide, fromNarrow;
        const int lengths[] { 64, 1, 17, 63, 64, 5 };

        for (int start = 0, k = 0; start < total; ++k)
        {
            const int length = std::min (lengths[k % 6], total - start);

            if (start <= glideAt && glideAt < start + length)
                for (auto* reverb : { &bySample, &wide, &narrow })
                    reverb->setSize (1.3f, false);

            wide.processBlock (left.data() + start, right.data() + start, controls, fromWide, length);
            narrow.processBlock (left.data() + start, right.data() + start, controls, fromNarrow, length);

            for (int i = 0; i < length; ++i)
            {
                const auto n = (size_t) (start + i);
                const auto o = bySample.process (left[n], right[n], controls);

                for (const auto* block : { &fromWide, &fromNarrow })
                {
                    ASSERT_TRUE (o.earlyLeft == block->earlyLeft[i] && o.earlyRight == block->earlyRight[i]
                                 && o.lateLeft == block->lateLeft[i] && o.lateRight == block->lateRight[i])
                        << "sample " << n << (block == &fromWide ? " (wide)" : " (narrow)");
                }
            }

            start += length;
        }
    }
}

inline double sumOfSquares (const std::vector<float>& x, size_t begin, size_t end)
{
    double sum = 0.0;

    for (size_t i = begin; i < end && i < x.size(); ++i)
        sum += (double) x[i] * x[i];

    return sum;
}
} // namespace zel::test
