#pragma once

#include <array>

namespace zel
{
/** The wet-chain sub-block: up to 128 WetChainSamples handed from the delay loop, stored as one
    lane per field so that the chain's stages run over plain arrays, and what the chain needs to
    know of their block. A sub-block spans several 16-sample control ticks when the settings the
    ticks hand to the chain hold still, so that the chain's work per call spreads over more samples. */
struct WetChainBlock
{
    static constexpr int capacity = 128;
    template <typename T> using Lane = std::array<T, capacity>;

    // Per sample: its index in the block, the voiced and dry signals and the smoothed settings.
    Lane<int> sampleIndex {};
    Lane<float> wetL {}, wetR {}, dryL {}, dryR {};
    Lane<float> mixAmount {}, modAmount {}, diffusedWeight {}, sendAmount {};
    Lane<float> speedGain {}, hpHz {}, lpHz {}, hpOn {}, lpOn {}, widthPercent {}, detuneAmount {}, spreadMs {};
    Lane<bool> controlTick {}, diffusedActive {};
    int count = 0;

    float* outL = nullptr;
    float* outR = nullptr;
    bool stereo = false;
    int reverbStyle = 0;
    bool hpRamping = false, lpRamping = false;
    /** Every entry's settings (the lanes from mixAmount to diffusedActive) hold one value. */
    bool slowFieldsFixed = false;
};

/** The values of one sample of the delay loop that the taps and the voicing read. */
struct LoopSample
{
    // Block values.
    float sampleRate = 48000.0f;
    float maxDelay = 1.0f;
    bool stereo = false;
    bool rational = true;

    // This sample.
    float delayMs = 250.0f;
    float tone = 50.0f, drive = 0.0f, depth = 0.0f, fbGain = 0.0f, over = 0.0f, level = 0.0f;
    bool tick = false;
    bool gliding = false;
    float wOld = 1.0f, wNew = 0.0f;
    bool spreadRamping = false;
    float spreadFrom = 0.0f, spreadTo = 0.0f, sinS = 1.0f, cosS = 0.0f;
    float readL = 0.0f, readR = 0.0f;
    float lfoPhase = 0.0f; // the voicing LFO's phase, radians
};

/** The Tone tilt of a run's wet lanes (see ToneTilt) with no colour: its crossover pole, gains
    and compensation, and the crossover's states, which the run moves on. */
struct TiltRun
{
    float crossover = 0.0f, highGain = 1.0f, lowGain = 1.0f, comp = 1.0f;
    std::array<float, 2>* lowState = nullptr;
};

/** A run of samples voiced in one call: the reads with their level, control ticks and LFO
    phases in, the four lanes out. With a tilt, the voicing may take it along in its last steps
    (its result says whether it did). */
struct VoicingRun
{
    /** The longest run voiced in one call: as long as the longest wet-chain sub-block, so that the
        voicing's work per call spreads over many samples. */
    static constexpr int maxLength = 128;

    const float *readL, *readR, *level, *lfoPhase;
    const bool* ticks;
    float *wetL, *wetR, *loopL, *loopR;
    int length;
    const TiltRun* tilt = nullptr;
};

/** The four voiced lanes of one sample: wet output and loop (feedback) signal per channel. */
struct VoicedLanes
{
    float wetL = 0, wetR = 0, loopL = 0, loopR = 0;
};

/** Controls the voicing computes for channel 0 and reuses for channel 1 of the same sample. */
struct VoicingControls
{
    float tone01 = 0, level01 = 0, warmth = 0, bellBoost = 0, highPassHz = 0, lowPassHz = 0, saturationMix = 0,
          saturationDrive = 0, bias = 0, saturationNorm = 0, biasOffset = 0, biasScale = 0;
};
} // namespace zel
