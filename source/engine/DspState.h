#pragma once

#include "dsp/DriftModulator.h"
#include "dsp/EnsembleUnit.h"
#include "dsp/ModulationUnit.h"
#include "engine/DelayMemory.h"
#include "engine/DelayTaps.h"
#include "engine/FeedbackWriter.h"
#include "engine/ToneTilt.h"
#include "engine/TypeVoicing.h"
#include "parameters/EngineParameterSnapshot.h"
#include "reverb/FdnReverb.h"
#include "reverb/ReverbEngine.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

namespace zel
{
/** One complete instance of the delay engine: the delay memory, the voicing states, the wet-path
    filters, the parameter smoothers, its rest and reset state and its own copy of the engine
    parameters. The DelayEngine owns two, so that a change of reverb style can hand the old one over
    as a ringing tail while the other fades in.

    Plain data: the DelayEngine's functions prepare, load, render and reset it. Only
    `prepareEngine` allocates; everything else runs on the audio thread. */
struct DspState
{
    using Smoother = juce::SmoothedValue<float>;
    using SvfPair = std::array<TptFilter, 2>;

    /** Two delay lines, one per channel: 8.5 s at the sample rate plus a block and a margin. */
    DelayMemory memory;

    /** The read taps with their glides and spread. */
    DelayTaps taps;

    /** -1 ready; 0 clearing the delay memory; 1..9 staged unit resets. */
    int resetStage = -1;
    int clearProgress = 0;

    /** True from a reset until the engine renders a block. */
    bool clean = true;

    /** Set by a bypassed engine that has gone quiet: the pair resets after the block. */
    bool resetRequested = false;

    /** The reverb of the ZEL style, voiced by the delay type. */
    FdnReverb fdn;

    /** The multi-program reverb of the SMOOTH, DENSE, LARGE and STUDIO styles. */
    ReverbEngine reverb;

    juce::AudioBuffer<float> wetScratch;

    /** Slow delay-time drift that moves left and right apart. */
    DriftModulator drift;

    /** The chorus and vibrato units; the wet chain crossfades between them. */
    ModulationUnit chorus, vibrato;

    // Modulation unit selection.
    Smoother unitCrossfade;
    std::array<bool, 2> unitActive { true, false };
    int unitWarmup = 0;
    int unitSelected = 0;
    bool unitReady = false;

    /** The Diffused type's ensemble. */
    EnsembleUnit ensemble;

    /** The delay type's voicing, with its crossfade to another type. */
    TypeVoicing voicing;

    int lastChannelCount = 0;

    /** The feedback write, normal and ping-pong. */
    FeedbackWriter feedback;

    double tempoBpm = 120.0;

    // Output level follower: the engine counts as sounding until tailLength quiet samples.
    float envelope = 0.0f;
    int quietCount = 0;
    int tailLength = 1;
    bool sounding = false;

    float delayTimeMsCache = 250.0f;

    /** The Tone control on the wet lanes, with the BBD type's colour. */
    ToneTilt toneTilt;
    float dampCacheDb = 999.0f;
    SvfPair wetHighPass, wetLowPass;

    /** A wet filter that is fully off is not run; it restarts from rest when it fades back in. */
    bool wetHighPassIdle = false, wetLowPassIdle = false;

    // Parameter smoothers, snapped by loadEngineParameters; the two cut-off caches sit between.
    Smoother wetHighPassHz, wetLowPassHz, wetHighPassOn, wetLowPassOn;
    float hpCutoffCache = -1.0f, lpCutoffCache = -1.0f;
    Smoother delayTimeMs, feedbackGain, mix, tone, width, drive, modAmount, modMode, rate, fdnSelected, send, decay,
        damp;

    // Reverb caches: what the reverbs were last sent.
    float fdnDecayCache = -1.0f, fdnDampingCache = -1.0f;
    int fdnModeCache = -1;
    float fdnSizeCache = -1.0f, fdnPreDelayCache = -1.0f, fdnGainCache = -1.0f;
    int reverbStyleCache = -1;
    float reverbDecayCache = -1.0f;
    float reverbMakeupGain = 1.0f;

    // Wet-chain state.
    float mixCache = -1.0f, mixCos = 1.0f, mixSin = 0.0f;
    float widthCache = -1.0f, widthMidGain = 1.0f, widthSideGain = 1.0f;
    std::array<float, 7> unitSettingsCache {};
    bool unitSettingsValid = false;
    int wetChainCountdown = 0;
    int controlTickCountdown = 0;
    bool reverbSounding = false;
    bool reverbAwake = false;
    int reverbQuietCount = 0;
    int reverbQuietLimit = 1;

    Smoother bypassSmoother;
    Smoother timeChangeSpeed;

    /** The reverb return's damping: a broad 7 kHz cut set by the Damp control. */
    BiquadPair dampingPeak;

    EngineParameterSnapshot parameters;
};
} // namespace zel
