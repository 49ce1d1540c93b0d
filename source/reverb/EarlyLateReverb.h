#pragma once

#include "reverb/AlgorithmRecords.h"
#include "reverb/EarlyLateBlocks.h"
#include "reverb/EarlyPatternUnit.h"
#include "reverb/ReverbParameters.h"

#include <array>
#include <cstdint>
#include <utility>

#include <juce_dsp/juce_dsp.h>

namespace zel
{
/** A self-contained stereo reverberator with nineteen programs, from small rooms to large halls: a
    pre-delay, two short cross-feed taps, an early tap network, an optional panned early pattern, an
    optional four-line loop, four diffusion stages, optional allpass chains and an eight-line
    modulated late network, plus per program a modulated multi-tap loop (the swirl), four
    resonators, a transient bloom on the late sound, a transient ducker and output filters.

    The reverb engine plays its programs 0..18 with it; the reverb bank plays bank ids 749 and 750
    with it as programs 18 and 16. Every structural change (program, size, pre-delay) ramps or
    crossfades; stages a program does not use fade out and stop themselves.

    Construction and prepare (which allocates) run while audio is stopped; setParameters, reset and
    the two process forms are real-time safe and run on the owner's audio thread. The owners play it
    through processBlock, which takes settled runs of samples stage by stage. */
class EarlyLateReverb
{
public:
    EarlyLateReverb();

    /** Sizes every buffer for the rate (clamped to 1..768000) and applies the stored parameters at
        once, then resets. Allocates. */
    void prepare (double newSampleRate, int newMaxBlockSize);

    /** Clears the signal state (in constant time) without touching the settings. */
    void reset() noexcept;

    /** Sanitises and stores the record; once prepared, moves to it with ramps and crossfades. */
    void setParameters (const ReverbParameters& newParams) noexcept;

    /** Stores an already sanitised record as it is; once prepared, moves to it as setParameters. */
    void setSanitisedParameters (const ReverbParameters& newParams) noexcept;

    /** The record in this reverb's own ranges; programIndex outside 0..18 and mode outside 0..2
        become 0. */
    static ReverbParameters sanitiseParameters (const ReverbParameters& p) noexcept;

    /** One stereo sample. Without parts: the dry/wet mix of the whole reverb. With parts: early
        (everything but the late network) and late go there unmixed, and their sum is returned. */
    std::pair<float, float> processSample (float inLeft, float inRight, AlgorithmOutputs* parts = nullptr) noexcept;

    /** A block of stereo samples, sample for sample what processSample gives: without parts the
        mix, with parts (numSamples at most its maxLength) early and late there and their sum in
        out. In and out may be the same arrays. */
    void processBlock (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples,
                       AlgorithmOutputBlock* parts = nullptr) noexcept;

    bool isPrepared() const noexcept { return prepared; }
    double getSampleRate() const noexcept { return sampleRate; }
    const ReverbParameters& getParameters() const noexcept { return params; }
    int getProgramCategory() const noexcept { return programCategory; }
    bool isPatternActive() const noexcept { return patternActive; }
    bool isLoopActive() const noexcept { return loopActive; }
    bool isSwirlActive() const noexcept { return swirlActive; }
    bool areResonatorsActive() const noexcept { return resonatorsActive; }
    float getPreDelaySamples() const noexcept { return controls[preDelayIndex].current; }

    /** The size factor of a sizePercent: 0.35 at 10, 0.68 at 25, 1 at 100, 1.55 at 200. */
    static float sizeFactorOf (float sizePercent) noexcept;

    /** A linear ramp, as juce::SmoothedValue with linear smoothing, without its indirections. */
    struct Ramp
    {
        float current = 0.0f, target = 0.0f, step = 0.0f;
        int remaining = 0, length = 0;

        float next() noexcept
        {
            if (remaining > 0)
            {
                if (--remaining > 0)
                    current += step;
                else
                    current = target;
            }

            return current;
        }

        void setNow (float v) noexcept
        {
            current = target = v;
            remaining = 0;
        }

        void rampTo (float v) noexcept
        {
            if (v == target)
                return;

            if (length <= 0)
            {
                setNow (v);
                return;
            }

            target = v;
            remaining = length;
            step = (target - current) / (float) remaining;
        }
    };

    enum ControlIndex
    {
        diffusionLengthIndex = 0, // 32: stage s, line i at 8 s + i
        lateLengthIndex = 32,
        lateGainLowIndex = 40,
        lateGainMidIndex = 48,
        lateGainHighIndex = 56,
        preDelayIndex = 64,
        diffusionIndex,
        directWeightIndex,
        busAToOutputIndex,
        earlyDensityIndex,
        patternToBusAIndex,
        loopSendIndex,
        diffusionSendIndex,
        loopToBusAIndex,
        loopToDiffusionIndex,
        loopToBusBIndex,
        diffusionToBusAIndex,
        diffusionToBusBIndex,
        swirlToOutputIndex,
        resonatorsToOutputIndex,
        liftIndex,
        busASpreadIndex,
        lateSpreadIndex,
        earlyLevelIndex,
        lateLevelIndex,
        dryIndex,
        wetIndex,
        modRateIndex,
        modDepthMsIndex,
        lateDriveIndex,
        outputLevelIndex,
        lateInputGainIndex,
        programEarlyGainIndex,
        programLateGainIndex,
        bloomAmountIndex,
        bloomAttackIndex,
        bloomReleaseIndex,
        diffusionBlendIndex,
        lateRotationIndex,
        swirlOutputIndex,
        swirlFeedbackIndex,
        swirlCrossIndex,
        swirlDriveIndex,
        swirlHighPassCoefIndex,
        swirlLowPassCoefIndex,
        swirlModDepthIndex,
        swirlFeedbackCapIndex,
        resonatorLevelIndex,
        duckDepthIndex,
        duckRecoveryIndex,
        crossoverCoefIndex,
        dampingCoefIndex,
        highPassCoefIndex,
        lowPassCoefIndex,
        earlyTapTimeIndex, // 8
        loopLengthIndex = earlyTapTimeIndex + 8,
        loopGainIndex = loopLengthIndex + 4,
        swirlTapTimeIndex = loopGainIndex + 4,
        swirlTapGainLeftIndex = swirlTapTimeIndex + 8,
        swirlTapGainRightIndex = swirlTapGainLeftIndex + 8,
        resonatorCoefAIndex = swirlTapGainRightIndex + 8,
        resonatorCoefBIndex = resonatorCoefAIndex + 4,
        resonatorInputIndex = resonatorCoefBIndex + 4,
        numControls = resonatorInputIndex + 4
    };

    struct ChainSettings
    {
        std::uint8_t mode = 0;
        bool chain1On = false, chain2On = false;
        float gain1 = 0.0f, gain2 = 0.0f;
        float lengths1[8] { 1, 1, 1, 1, 1, 1, 1, 1 };
        float lengths2[8] { 1, 1, 1, 1, 1, 1, 1, 1 };
    };

    /** The allpass chains of a program at a root size. */
    static ChainSettings chainSettingsFor (int program, float rootSize, double fs) noexcept;

private:
    struct AllpassChainSet
    {
        ChainSettings settings;
        /** Each lane's signed gain in the two chains, from the settings. */
        float gains1[8] {}, gains2[8] {};
        SwitchingAllpassLanes chain1, chain2;

        void setSettings (const ChainSettings& s) noexcept;
    };

    struct Detector
    {
        float fast = 0.0f, slow = 0.0f;
        int hold = 0;
    };

    /** What the early stages hand the late and output stages for one sample. */
    struct FrontFrame
    {
        float inL, inR, diffusion, cL, cR, eL, eR, aL, aR;
        float A[8], B[8];
    };
    /** Gains worked out from the controls alone, kept while no control steps. */
    struct MixGains
    {
        float n = 0.0f, loopGain = 1.0f, u = 1.0f, ga = 1.0f, gb = 1.0f;
        float s1 = 0.0f, s2 = 0.0f, s3 = 0.0f, lateLevel = 0.0f, lift = 1.0f, swirl = 0.0f, resonators = 0.0f;
    };
    MixGains mixGains;
    /** controlSteps when mixGains was worked out; notChecked after the controls were set at once. */
    std::uint64_t mixGainsCheckedAt = ~std::uint64_t { 0 };
    const MixGains& currentMixGains() noexcept;

    /** The input's early stages up to the two buses. */
    void processFront (float inLeft, float inRight, FrontFrame& f) noexcept;
    /** What the pattern and the loop hand the diffusion and the buses for one sample. */
    struct FrontMiddle
    {
        float aL, aR;
        float P[8], F[8], Bl[8];
    };
    /** The pattern and the loop after the early taps, and the diffusion's input Y; pattern, when
        given, holds the active pattern unit's pair for the sample, already run. */
    void frontMiddle (float eL, float eR, const float E[8], FrontMiddle& mid, float Y[8],
                      const float* pattern = nullptr) noexcept;
    /** The buses from the diffusion stages' outputs, into f (all but its input and early fields). */
    void frontBuses (const FrontMiddle& mid, const float D1[8], const float D2[8], const float D3[8], const float D4[8],
                     FrontFrame& f) noexcept;
    /** processFront after the early taps: the pattern, the loop, the diffusion and the buses. */
    void processFrontAfterTaps (float inL, float inR, float cL, float cR, float eL, float eR, const float E[8],
                                FrontFrame& f) noexcept;

    /** A run of up to 16 settled samples through the pre-delay, the cross-feed taps and the early
        taps at once, as processFront takes them sample by sample. */
    struct EarlyRun
    {
        static constexpr int length = 16;
        alignas (16) float inL[length], inR[length], cL[length], cR[length], eL[length], eR[length];
        alignas (16) float E[length][8];
    };
    /** The run, or false (nothing done) when some line is still too short or too empty for it, or
        the early tap weights are not yet worked out for the settled controls. */
    bool earlyRun (const float* inLeft, const float* inRight, int count, EarlyRun& run) noexcept;
    /** The late and output stages after processFront. */
    std::pair<float, float> processBack (const FrontFrame& f, AlgorithmOutputs* parts) noexcept;
    /** What the stages after the buses give for one sample: bus A's output (o), the late output (l),
        the swirl (s) and the resonators (r), left and right. */
    struct BackFrame
    {
        float oL, oR, lL, lR, sL, sR, rL, rR;
    };
    /** processBack after the stages of b: the bloom, the mix, the duck and the output filters. */
    std::pair<float, float> processBackMix (const FrontFrame& f, const BackFrame& b, AlgorithmOutputs* parts) noexcept;
    /** A settled run of count samples (at most EarlyRun::length) after earlyRun, through every
        later stage into out (and into parts from index first, when given); stages whose lines
        allow it take the run at once. */
    void processRun (const EarlyRun& run, int count, float* outLeft, float* outRight, AlgorithmOutputBlock* parts,
                     int first) noexcept;

    // Program set-up (EarlyLateReverbProgram.cpp).
    void applyProgram (bool immediate) noexcept;
    void setControl (int index, float value, bool immediate) noexcept;
    void setLength (int index, float value, bool immediate, LengthSwitch* a, LengthSwitch* b) noexcept;

    // Early stages (EarlyLateReverbEarly.cpp).
    void earlyTaps (float pL, float pR, float diffusion, float& eL, float& eR, float E[8]) noexcept;
    void patternProcess (float eL, float eR, float& aL, float& aR) noexcept;
    void requestPattern (EarlyPatternUnit::Setting s, bool immediate) noexcept;
    void clearPatternSection() noexcept;
    void loopProcess (const float X[8], float out[16], float& peak) noexcept;
    void loopShutdownTest (float peak) noexcept;
    void clearLoop() noexcept;
    /** The four diffusion stages in a row: D[s] is stage s's output. */
    void diffusionStages (const float in[8], float D[4][8], float blend) noexcept;
    template <int stage> void diffusionStage (const float in[8], float out[8], float blend) noexcept;
    /** diffusionStages on each of count samples (at most 16), stage by stage. */
    void diffusionRun (const float (*in)[8], float (*D)[16][8], int count, float blend) noexcept;
    template <int stage>
    void diffusionStageRun (const float (*in)[8], float (*out)[8], int count, float blend) noexcept;

    // Late and output stages (EarlyLateReverbLate.cpp).
    void applyChains (const ChainSettings& s, bool immediate) noexcept;
    void buildChainSet (AllpassChainSet& set, const ChainSettings& s) noexcept;
    void processChainSet (AllpassChainSet& set, float x[8]) noexcept;
    void chainsProcess (const float B[8], float G[8]) noexcept;
    std::pair<float, float> lateProcess (const float G[8]) noexcept;
    /** lateProcess up to the late lines' outputs, without the output taps, for count samples in a
        row with the controls settled. */
    void lateLoop (const float (*inputs)[8], float (*outputs)[8], int count) noexcept;
    /** The late lines' whole delays and allpass read coefficients, from their lengths and
        modulations m. */
    void lateReadCoefficients (const float m[8], int whole[8], float k[8], float s[8]) const noexcept;
    std::pair<float, float> busAOutput (const float A[8], float spread) noexcept;
    std::pair<float, float> lateOutput (const float x[8], float spread) noexcept;
    /** busAOutput of frames[t].A, and lateOutput of x[t], for t below count, into left and right. */
    void busAOutputRun (const FrontFrame* frames, int count, float* left, float* right) noexcept;
    void lateOutputRun (const float (*x)[8], int count, float* left, float* right) noexcept;
    std::pair<float, float> swirlProcess (float eL, float eR) noexcept;
    /** swirlProcess on each of count settled samples (at most EarlyRun::length), into sL and sR,
        with the taps read for the whole run at once; false (nothing done) when a tap reaches into
        the run or the swirl may stop itself within it. */
    bool swirlRun (const float* eL, const float* eR, int count, float* sL, float* sR) noexcept;
    /** The taps' feedback norm for the current controls, worked out when they have stepped. */
    float currentSwirlNorm() noexcept;
    /** The swirl's feedback norm (at most 0.98) from the sums and the sums of squares of its left and
        right tap gains: between the bounds of the larger sum and of the larger root of squares. */
    static float swirlFeedbackNorm (float sumLeft, float sumRight, float squaresLeft, float squaresRight) noexcept;
    std::pair<float, float> resonatorsProcess (float eL, float eR) noexcept;
    /** resonatorsProcess on each of count settled samples (at most EarlyRun::length), into rL and
        rR; false (nothing done) when the resonators may stop themselves within the run. */
    bool resonatorsRun (const float* eL, const float* eR, int count, float* rL, float* rR) noexcept;
    /** Each resonator's share of the left and the right output. */
    static constexpr float resonatorMixLeft[4] { 1.0f, 0.72f, -0.58f, 0.46f };
    static constexpr float resonatorMixRight[4] { 0.53f, -0.77f, 1.0f, 0.49f };
    bool detectTransient (Detector& d, float inL, float inR) noexcept;
    float bloomGain (float inL, float inR, float amount, float shape) noexcept;
    float duckGain (float inL, float inR) noexcept;
    /** The output filters of channels 0..3 (early left, right, late left, right), x in place; only
        the first count channels' states move. */
    void outputFilters (float x[4], int count) noexcept;
    void setupLfos() noexcept;

    /** Advances every control by one ramp step; clears controlsMoving once all have arrived. */
    void advanceControls() noexcept;
    float value (int index) const noexcept { return controls[(std::size_t) index].current; }

    double sampleRate = 44100.0;
    int maxBlockSize = 512;
    bool prepared = false;
    int programCategory = 0;
    ReverbParameters params;

    std::array<Ramp, numControls> controls;
    /** Some control is still ramping; settled controls cost nothing per sample. */
    bool controlsMoving = false;
    /** Some length switch may be crossfading: while false, no stage needs to look at its switches
        (only a program change starts a crossfade). */
    bool switchesMoving = false;
    /** Counts the samples on which the controls stepped. */
    std::uint64_t controlSteps = 0;
    bool anySwitchCrossfading() const noexcept;
    Ramp patternFade, loopFade;

    /** earlyLevel^0.85, worked out when the level moves. */
    float earlyLevelCached = -1.0f, earlyLevelCurve = 0.0f;

    // Coefficients from prepare.
    float attackCoef = 0.0f, releaseCoef = 0.0f, slowCoef = 0.0f, swirlSmoothCoef = 0.0f;
    int triggerHold = 1, patternSpacing = 1;
    float crossFeedLeftSamples = 1.0f, crossFeedRightSamples = 1.0f;
    float earlyTapOffsets[8] {};
    float busATapSamples[2][3] {}, lateTapSamples[2][3] {};

    /** Three fixed taps of one output-tap line, split into whole samples and fractions once: read
        without checks once the line holds the longest, and then, when every tap is at least a run
        long, their weighted sums for the next run of samples in one go. */
    struct OutputTaps
    {
        static constexpr int aheadLength = 16;
        int whole[3] {};
        float fraction[3] {};
        int needed = 0;
        bool canReadAhead = false;
        int aheadPosition = aheadLength;
        alignas (16) float ahead[aheadLength] {};

        void place (const WholeReadLine& line, const float delays[3]) noexcept;
        /** Forgets the sums read ahead (the line was emptied). */
        void forgetAhead() noexcept { aheadPosition = aheadLength; }

        /** The three reads weighted and summed, as three readWhole calls would give them. */
        [[gnu::always_inline]] float sum (const WholeReadLine& line, const float weights[3],
                                          const float delays[3]) noexcept
        {
            if (aheadPosition < aheadLength)
                return ahead[aheadPosition++];

            if (line.getFilled() >= needed)
            {
                if (canReadAhead)
                {
                    readAhead (line, weights);
                    aheadPosition = 1;
                    return ahead[0];
                }

                return weights[0] * line.readKnown (whole[0], fraction[0])
                    + weights[1] * line.readKnown (whole[1], fraction[1])
                    + weights[2] * line.readKnown (whole[2], fraction[2]);
            }

            return weights[0] * line.readWhole (delays[0]) + weights[1] * line.readWhole (delays[1])
                + weights[2] * line.readWhole (delays[2]);
        }

        void readAhead (const WholeReadLine& line, const float weights[3]) noexcept;

        /** sum and then line.write (in[t]) for each of count samples (at most aheadLength), into
            out; at once when every tap reaches back a run and the line holds the longest. */
        void sumRun (WholeReadLine& line, const float weights[3], const float delays[3], const float* in, float* out,
                     int count) noexcept;
    };
    OutputTaps busATaps[2], lateTaps[2];
    /** A spread's tap gain and the norm that goes with it, worked out when the spread moves. */
    struct SpreadGain
    {
        float gain = -1.0f, norm = 1.0f;
    };
    SpreadGain busASpreadGain, lateSpreadGain;

    // Lines.
    WholeReadLine preDelayLines[2], crossFeedLines[2], earlyTapLines[2], loopLines[4];
    /** The output taps: three taps per channel read one line (three lines would hold the same). */
    WholeReadLine shortTapLines[2], longTapLines[2];
    WholeReadLine swirlLines[2];
    WholeReadLineGroup diffusionLines[4], lateLines;

    // Switches.
    LengthSwitch preDelaySwitches[2], diffusionSwitches[4][8], lateSwitches[8], loopSwitches[4];
    LengthSwitch earlyTapSwitches[8][2], swirlTapSwitches[8][2];

    /** A diffusion stage's reads split into whole samples and fractions (see diffusionStage). */
    struct StageReads
    {
        int whole[8] {};
        /** Each lane's whole delay as an offset into the interleaved frames. */
        int offset[8] {};
        float fraction[8] {};
        int needed = 0;
        bool valid = false;

        /** The reads of the next run of samples, read ahead in one go when every line is at
            least a run long: row t holds sample t of the run. aheadPosition is the next row; a
            full count means none is ready. */
        static constexpr int aheadLength = 16;
        alignas (16) float ahead[aheadLength][8] {};
        int aheadPosition = aheadLength;
        bool canReadAhead = false;
    };
    StageReads diffusionReads[4];

    /** The early taps' reads split likewise: left taps 0..7, right taps 8..15. */
    struct TapReads
    {
        float time[8] {};
        int whole[16] {};
        float fraction[16] {};
        int needed = 0;
        bool valid = false;

        /** The reads of the next run of samples, read ahead in one go when every tap is at least a
            run long: row t holds sample t of the run. aheadPosition is the next row; a full count
            means none is ready. */
        static constexpr int aheadLength = 16;
        alignas (16) float aheadLeft[aheadLength][8] {};
        alignas (16) float aheadRight[aheadLength][8] {};
        int aheadPosition = aheadLength;
        bool canReadAhead = false;
    };
    TapReads tapReads;

    /** The four loop lines' reads split likewise, and read ahead a run at a time. */
    struct LoopReads
    {
        static constexpr int aheadLength = 16;
        int whole[4] {};
        float fraction[4] {};
        int needed = 0;
        bool valid = false, canReadAhead = false;
        int aheadPosition = aheadLength;
        alignas (16) float ahead[4][aheadLength] {};
    };
    LoopReads loopReads;

    // Early tap weight cache: weights only move when their inputs do.
    float weightInputs[10] {};
    float weights[9] {};
    /** The routed values as weights on each tap's left and right read: E[j] = sum over taps i of
        routeLeft[i][j] L[i] + routeRight[i][j] R[i]. */
    alignas (juce::dsp::SIMDRegister<float>::SIMDRegisterSize) float routeLeft[9][8] {};
    alignas (juce::dsp::SIMDRegister<float>::SIMDRegisterSize) float routeRight[9][8] {};
    bool weightsValid = false;
    /** controlSteps when the weights were last found current outside a tap crossfade. */
    std::uint64_t weightsCheckedAt = notChecked;
    static constexpr std::uint64_t notChecked = ~std::uint64_t { 0 };

    // Early pattern.
    EarlyPatternUnit patternUnits[2];
    int activeUnit = 0, patternPhase = 0, patternPrefill = 0, sinceChange = 0;
    float patternPosition = 1.0f, patternStep = 0.0f;
    bool patternPending = false;
    EarlyPatternUnit::Setting pendingPattern, currentPattern;
    bool patternWanted = false, patternActive = false;

    // Four-line loop.
    float loopDamping[4] {};
    int loopQuiet = 0, loopRun = 0, loopHold = 1;
    bool loopWanted = false, loopActive = false, loopFeeding = false;

    // Allpass chains.
    AllpassChainSet chainSets[2];
    int activeChainSet = 0, chainPhase = 0, chainCountdown = 0;
    float chainPosition = 1.0f, chainStep = 0.0f;
    bool chainPending = false;
    ChainSettings pendingChains, currentChains;

    // Late network.
    float lateLow[8] {}, lateMid[8] {};
    /** The late lines' allpass read states side by side; during a length crossfade each lane's
        switch holds them for the sample. */
    alignas (16) float lateStates[8] {};
    RotatingLfoBank lateLfos;
    RotatingLfo swirlLfo;
    /** The late lines' lengths and their low, mid and high decay gains, lane by lane (copied from
        the controls whenever they move). */
    alignas (juce::dsp::SIMDRegister<float>::SIMDRegisterSize) float lateLengths[8] {};
    alignas (juce::dsp::SIMDRegister<float>::SIMDRegisterSize) float lateGains[3][8] {};
    /** The swirl's tap times and left and right tap gains, tap by tap (copied likewise). */
    alignas (16) float swirlTapTimes[8] {}, swirlTapGains[2][8] {};

    // Swirl.
    float swirlHigh[2] {}, swirlBand[2] {}, swirlSmooth[2] {};
    int swirlTail = 0, swirlQuiet = 0;
    /** The taps' feedback norm, and controlSteps when it was worked out. */
    float swirlNorm = 0.0f;
    std::uint64_t swirlNormCheckedAt = notChecked;
    bool swirlActive = false;

    // Resonators: [resonator][channel] last two outputs.
    float resonatorY1[4][2] {}, resonatorY2[4][2] {};
    int resonatorQuiet = 0;
    bool resonatorsActive = false;

    // Bloom and ducker.
    Detector bloomDetector, duckDetector;
    float bloomValue = 0.0f, bloomOutput = 1.0f, duckState = 1.0f;
    int bloomCount = 0;
    bool bloomAttacking = false;

    // Output filters: two high-pass then two low-pass stages, each with the states of channels 0..3.
    alignas (16) float filterStates[4][4] {};
};
} // namespace zel
