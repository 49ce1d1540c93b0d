#pragma once

#include "dsp/InlineFilters.h"
#include "engine/StereoFilters.h"

#include <juce_dsp/juce_dsp.h>

#include <array>

namespace zel
{
/** Biquad coefficients {b0, b1, b2, a1, a2}, normalised by a0. */
using BiquadCoefficients = std::array<double, 5>;

/** The RBJ peaking equaliser, in double precision; the centre is limited to 0.4 of the rate. */
BiquadCoefficients makePeakingCoefficients (double sampleRate, double frequencyHz, double q, double gainDb) noexcept;

/** The running state and filters of one delay-type voicing. An engine holds two, so an incoming
    type can warm up on the real signal while the active one is still heard. */
struct VoicingState
{
    // Running state of the voicing stages.
    std::array<float, 2> heldSample {};
    std::array<int, 2> holdCounter {};
    std::array<std::array<float, 6>, 2> phaserState {};
    std::array<float, 2> phaserFeedback {};
    float inputPower = 1.0e-8f, outputPower = 1.0e-8f;
    float loopNormaliser = 1.0f;

    // The Quartz shaper: eight double states per channel and its fixed coefficients.
    std::array<double, 16> biquadStates {};
    BiquadCoefficients peaking1 {}, peaking2 {};
    double highPassPole = 0.0;
    double lowPassCoefficient = 1.0;

    StereoTptFilter highPass, lowPass;
    BiquadPair presence, air;

    // Controls the filters were last designed for; impossible values force the first design.
    float cachedHighPassHz = -1.0f, cachedLowPassHz = -1.0f;
    float cachedBellHz = -1.0f, cachedBellDb = 999.0f, cachedBellQ = -1.0f;
    float cachedShelfHz = -1.0f, cachedShelfDb = 999.0f, cachedShelfQ = -1.0f;

    /** The voicing terms that follow the type, Drive, the overdrive and Tone alone, kept while
        those stand still (the read level moves them on every sample, these mostly never). */
    struct SlowTerms
    {
        int type = -1;
        float drive = 0.0f, over = 0.0f, tone = 0.0f;

        float tone01 = 0.0f, sd = 0.0f, odrv = 0.0f, warmth = 0.0f, bellBoost = 0.0f, bellHz = 0.0f, bellQ = 0.0f;
        float levelSaturationTerm = 0.0f, levelMixTerm = 0.0f, saturationBase = 0.0f, driveAmountTerm = 0.0f,
              overAmountTerm = 0.0f, driveMixTerm = 0.0f, overMixTerm = 0.0f, driveGainTerm = 0.0f, overGainTerm = 0.0f,
              biasTerm = 0.0f, ceiling = 0.0f;

        // The saturation's normalisation for the drive it was last worked out for.
        float normDrive = -1.0f, norm = 1.0f;
    };

    SlowTerms slowTerms;

    /** Designs the filters for a rate, then resets. Allocates (filter coefficients). */
    void prepare (double sampleRate);

    /** Clears the running state and filter states; the coefficients stay. Never allocates. */
    void reset() noexcept;

    void invalidateCachedControls() noexcept;
};
} // namespace zel
