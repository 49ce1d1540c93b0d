#pragma once

#include "processor/EngineParameterSnapshot.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace zel
{
/** One complete instance of the delay engine: its parameter smoothers, its rest and reset state
    and its own copy of the engine parameters. The processor owns two, so that a change of reverb
    style can hand the old one over as a ringing tail while the other fades in.

    Plain data: the processor's engine functions prepare, load, render and reset it. Only
    `prepareEngine` allocates; everything else runs on the audio thread. */
struct DspState
{
    using Smoother = juce::SmoothedValue<float>;

    /** Samples per delay line: 8.5 s at the sample rate plus a block and a margin. */
    int delayLength = 0;

    /** -1 ready; 0 clearing; 1..9 staged unit resets. */
    int resetStage = -1;
    int clearProgress = 0;

    /** True from a reset until the engine renders a block. */
    bool clean = true;

    float delayTimeMsCache = 250.0f;
    std::array<float, 4> tapDelays {};

    // Spread ramp (ms): while spreadCountdown runs, the spread moves from spreadFrom to spreadTo.
    float spreadTarget = 0.0f, spreadValue = 0.0f, spreadFrom = 0.0f, spreadTo = 0.0f;
    int spreadCountdown = 0;
    int spreadLength = 1;

    /** Jumps the spread to ms with no ramp. */
    void snapSpread (float ms) noexcept
    {
        spreadTarget = spreadValue = spreadFrom = spreadTo = ms;
        spreadCountdown = 0;
    }

    double tempoBpm = 120.0;
    bool syncOn = false;
    int noteIndex = -1;

    int quietCount = 0;
    int tailLength = 1;
    bool sounding = false;

    // Equal-power mix gains, recomputed only when the mix moves.
    float mixCache = -1.0f, mixCos = 1.0f, mixSin = 0.0f;

    // Parameter smoothers, snapped by loadEngineParameters.
    Smoother wetHighPassHz, wetLowPassHz, wetHighPassOn, wetLowPassOn;
    Smoother delayTimeMs, feedbackGain, mix, tone, width, drive, modAmount, modMode, rate, fdnSelected, send,
        decay, damp;

    Smoother bypassSmoother;
    Smoother timeChangeSpeed;

    EngineParameterSnapshot parameters;
};
} // namespace zel
