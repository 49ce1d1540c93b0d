#pragma once

#include "dsp/DriftModulator.h"
#include "dsp/EnsembleUnit.h"
#include "engine/DelayMemory.h"
#include "engine/DelayTaps.h"
#include "engine/EngineControls.h"
#include "engine/EqualPowerMix.h"
#include "engine/FeedbackWriter.h"
#include "engine/LevelFollower.h"
#include "engine/ModulationStage.h"
#include "engine/ReverbSend.h"
#include "engine/StereoWidth.h"
#include "engine/ToneTilt.h"
#include "engine/TypeVoicing.h"
#include "engine/WetFilters.h"
#include "parameters/EngineParameterSnapshot.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

namespace zel
{
/** One complete instance of the delay engine: its units (the delay memory, the taps, the type
    voicing, the tone, the feedback write and the wet chain's stages), the controls with their
    parameter smoothers, its
    rest and reset state and its own copy of the engine parameters. The DelayEngine owns two, so
    that a change of reverb style can hand the old one over as a ringing tail while the other fades
    in.

    The DelayEngine's functions prepare, load, render and reset it; each unit keeps its own state.
    Only `prepareEngine` allocates; everything else runs on the audio thread. */
struct DspState
{
    // The delay loop, in signal order.
    DelayMemory memory; // two lines: 8.5 s at the sample rate plus a block and a margin
    DelayTaps taps;
    TypeVoicing voicing;
    ToneTilt toneTilt;
    FeedbackWriter feedback;

    // The wet chain's stages, in signal order.
    ModulationStage modulation;
    DriftModulator drift;
    EnsembleUnit ensemble; // the Diffused type's
    ReverbSend reverbSend;
    WetFilters wetFilters;
    StereoWidth stereoWidth;
    LevelFollower level;
    EqualPowerMix mixGains;

    // The parameter smoothers and the per-sample controls that follow from them.
    EngineControls controls;

    /** Released as a tail: reset at the start of the next block. */
    bool resetPending = false;

    /** True from a reset until the engine renders a block. */
    bool clean = true;

    /** Samples to the next 16-sample boundary of the wet chain. */
    int wetChainCountdown = 0;

    int lastChannelCount = 0;
    double tempoBpm = 120.0;
    float delayTimeMsCache = 250.0f;

    EngineParameterSnapshot parameters;
};
} // namespace zel
