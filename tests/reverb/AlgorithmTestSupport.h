#pragma once

#include "dsp/DspMath.h"
#include "reverb/AlgorithmRecords.h"
#include "reverb/ReverbProgramTable.h"
#include "support/ReverbAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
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

inline double sumOfSquares (const std::vector<float>& x, size_t begin, size_t end)
{
    double sum = 0.0;

    for (size_t i = begin; i < end && i < x.size(); ++i)
        sum += (double) x[i] * x[i];

    return sum;
}
} // namespace zel::test
