#pragma once

#include "reverb/AlgorithmControls.h"

namespace zel
{
/** The per-sample settings of the stage behind an algorithm set's raw outputs. */
struct OutputControls
{
    float earlyLevel = 1.0f;
    float lateLevel = 1.0f;
    /** 0 plays modulation unit A only, 1 unit B only. */
    float unitBlend = 0.0f;
    float highPassCoef = 0.0f;
    float lowPassCoef = 0.0f;
    float drive = 0.0f;
    float outputTrim = 1.0f;
};

/** What every algorithm type delivers per sample: an early and a late stereo pair. */
struct AlgorithmOutputs
{
    float earlyLeft = 0.0f;
    float earlyRight = 0.0f;
    float lateLeft = 0.0f;
    float lateRight = 0.0f;
};

/** AlgorithmOutputs for a stretch of up to maxLength samples, one array per output. */
struct AlgorithmOutputBlock
{
    static constexpr int maxLength = 64;

    float earlyLeft[maxLength];
    float earlyRight[maxLength];
    float lateLeft[maxLength];
    float lateRight[maxLength];

    void set (int i, const AlgorithmOutputs& o) noexcept
    {
        earlyLeft[i] = o.earlyLeft;
        earlyRight[i] = o.earlyRight;
        lateLeft[i] = o.lateLeft;
        lateRight[i] = o.lateRight;
    }
};
} // namespace zel
