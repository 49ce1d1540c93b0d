#pragma once

#include "dsp/EnsembleLineBank.h"
#include "dsp/LaneBatch.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

namespace zel
{
/** A chorus voice of the ensemble: its placement, rates and pitch ratio (its LFO phases run in
    the unit's lanes). Its left and right delay lines live in the unit's line bank. */
struct EnsembleVoice
{
    float pan = 0.0f;
    float weight = 1.0f;
    float rateAHz = 0.0f;
    float rateBHz = 0.0f;
    /** Multiplies rate A and divides rate B, so the voices drift apart in pitch by their pan. */
    float pitchRatio = 1.0f;
    int group = 0;
};

/** Thickens a stereo signal into a dense, slowly moving ensemble: ten short chorus voices, six longer
    voices with a shared saturated feedback, two feedback chorus pairs, two modulated short-delay
    pairs, a DC blocker, four allpass diffusers and a soft saturator. The output is the input plus
    `mix` times the ensemble; a single `amount` unfolds it in three overlapping stages and fades the
    voices in one after another.

    Audio thread only: the owner prepares it, then sets `mix` (no ramp) and the `amount` target
    before every `processSample`. Both take values in 0..1; the owner clamps them. Until the first
    `prepare` the unit passes its input through. */
class EnsembleUnit
{
public:
    using Smoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;

    EnsembleUnit();

    /** The lanes the unit's own loops run in: what every x86-64 runs (SSE2), AVX or AVX-512. The
        output is the same in all of them; the choice only saves time. */
    enum class LaneWidth
    {
        sse2,
        avx,
        avx512
    };

    /** The widest lanes the CPU runs. Checks the CPU: call it at prepare. */
    static LaneWidth widestLaneWidth() noexcept;

    /** Sizes every line for 150 ms at the sample rate, sets the voices up and clears the state. The
        unit's loops and batches run in the given lanes, or the widest the CPU runs if it lacks them;
        the output is the same in all. */
    void prepare (double sampleRate, LaneWidth lanes = LaneWidth::avx512);

    /** Clears the signal state; the voices' phases and pitch ratios and the smoothers continue. The
        lines forget their samples rather than being cleared, so this costs the same at any rate. */
    void reset() noexcept;

    /** Processes one stereo sample; the outputs may alias the inputs. */
    void processSample (float left, float right, float* leftOut, float* rightOut) noexcept;

    /** processSample on each sample of a block, in place, with per-sample settings as an owner
        sets them before each processSample: mixValues[i] becomes the mix at once (no ramp) and
        amountTargets[i] the amount's target. Both in 0..1. The same output as the per-sample
        calls, without a call per sample. */
    void processBlock (float* left, float* right, const float* mixValues, const float* amountTargets,
                       int numSamples) noexcept;

    /** Amount of ensemble added to the input; 25 ms ramp. */
    Smoother mix;

    /** How far the ensemble unfolds; 80 ms ramp. */
    Smoother amount;

private:
    using LineBank = EnsembleLineBank;

    void processOne (float left, float right, float* leftOut, float* rightOut) noexcept;
    /** processBlock's loop, inlined into both of its builds. */
    void processSamples (float* left, float* right, const float* mixValues, const float* amountTargets,
                         int numSamples) noexcept;
    /** processBlock's loop built for AVX, with its shorter encodings: no fused multiply-add, so the
        same arithmetic and the same bits. */
    void processBlockWide (float* left, float* right, const float* mixValues, const float* amountTargets,
                           int numSamples) noexcept;
    bool wideBlocks = false; // the CPU has AVX and prepare was asked for AVX lanes or wider
    bool widestBlocks = false; // likewise for AVX-512

    /** How many of the samples from amountTargets on leave the amount and everything it sets
        standing (at most the chunk length), so that they can run as one chunk; 0 if none. */
    int steadySamples (const float* amountTargets, int numSamples) const noexcept;

    /** processChunk, with its steps' loops over the voices known when compiled while every voice
        sounds, as it nearly always does. */
    void runChunk (float* left, float* right, const float* wetMixes, int numSamples) noexcept;

    /** The sounding voices as a chunk's steps take them: with allSounding, every voice in order. */
    template <bool allSounding> size_t numSoundingChorus() const noexcept
    {
        if constexpr (allSounding)
            return numChorusVoices;
        else
            return terms.numSoundingChorus;
    }

    template <bool allSounding> size_t numSoundingLate() const noexcept
    {
        if constexpr (allSounding)
            return numLateVoices;
        else
            return terms.numSoundingLate;
    }

    template <bool allSounding> size_t lastSoundingChorus() const noexcept
    {
        return allSounding ? numChorusVoices - 1 : terms.soundingChorus[terms.numSoundingChorus - 1];
    }

    template <bool allSounding> size_t lastSoundingLate() const noexcept
    {
        return allSounding ? numLateVoices - 1 : terms.soundingLate[terms.numSoundingLate - 1];
    }

    template <bool allSounding> bool chorusInOrder() const noexcept { return allSounding || terms.chorusInOrder; }
    template <bool allSounding> bool lateInOrder() const noexcept { return allSounding || terms.lateInOrder; }

    /** Processes numSamples (1 .. the chunk length) samples in place, with every term standing
        still: the LFOs, delays and reads of all of them in batches first, then their mixes, four
        samples at a time where the recurrences allow. wetMixes holds each sample's mix, limited by
        c01 (once more changes nothing). */
    template <bool allSounding>
    void processChunk (float* left, float* right, const float* wetMixes, int numSamples) noexcept;

    /** One step of a Schroeder allpass, (z^-D - g) / (1 - g z^-D), from its line's delayed sample:
        its output, and the sample to push into the line. The gain is in 0..0.7. */
    static float allpassStep (float delayed, float input, float gain, float& push) noexcept;

    /** Recomputes every term that follows the amount alone. */
    void updateAmountTerms (float m) noexcept;

    /** The part of updateAmountTerms that follows the three stages of the amount. */
    void updateStageTerms (float stage1, float stage2, float stage3) noexcept;

    /** Where each sample's LFO values and reads lie in the chunk arrays, which follows the
        sounding voices; refills the reads' lines when it changes. */
    void updateLayout() noexcept;

    /** Fills in the other reads' lines for the first numSamples samples of a chunk. */
    void fillReadLines (int numSamples) noexcept;

    // The steps of a chunk, in order; k is the sample's index in the chunk.
    void refreshPitchRatios (float m) noexcept;
    template <size_t numLanes> void advancePhases (float* phases, const float* increments) const noexcept;
    template <bool allSounding> void storeFirstAngles (int k) noexcept;
    /** advancePhases on the phases that step one per sample, then storeFirstAngles, for numSamples
        samples from the chunk's first. */
    template <bool allSounding> void stepFirstPhases (int numSamples) noexcept;
#if JUCE_USE_SSE_INTRINSICS
    /** stepFirstPhases in AVX-512 lanes, the phases held as phaseRows places them: a sample's steps
        take three registers and its angles two stores, the same steps lane for lane. */
    template <bool allSounding> void stepFirstPhasesVex512 (int numSamples) noexcept;
#endif
    /** Where stepFirstPhasesVex512 holds the phases, for one layout of the sounding voices: the
        register lanes in the order of a sample's first angles (the feedback pairs' phases twice, for
        their readers), then the phases no angle takes. The phases are numbered as the single phases,
        the late voices' A and B and the chorus voices' A lanes follow one another. */
    struct PhaseRows
    {
        static constexpr int numLanes = 48, numPhases = 36, mostAngles = 32;
        alignas (32) std::array<int, numLanes> phaseOf {}; // each register lane's phase
        alignas (32) std::array<int, numLanes> laneOf {}; // each phase's lane (past numPhases: 0)
        alignas (32) std::array<float, mostAngles> scale {}; // each angle's multiple of its phase
        int numAngles = 0; // the angles a sample stores
        size_t paddedLate = ~size_t (0), numChorus = ~size_t (0); // the layout they are for
    };
    PhaseRows phaseRows;
    void arrangePhaseRows (size_t paddedLate, size_t numChorus) noexcept;
    template <bool allSounding> void stepChorusPansOf (int k) noexcept;
    /** stepChorusPansOf for numSamples samples from the chunk's first. */
    template <bool allSounding> void stepChorusPans (int numSamples) noexcept;
#if JUCE_USE_SSE_INTRINSICS
    /** What stepChorusPans' steps of one sample share: its pan LFOs' values and where its results go. */
    struct ChorusPanStep
    {
        juce::dsp::SIMDRegister<float> lfo1, lfo2, panDepth;
        float *pans, *gainLeft, *gainRight, *anglesB;
        size_t numSounding, gainLanesEnd;
    };

    /** One sample's pans, gains and angles of the four chorus lanes from lane i, from their B phases
        before the step; returns the phases after it. */
    __m128 stepFourChorusPans (const ChorusPanStep& step, size_t i, __m128 phases) noexcept;
    /** stepChorusPans in AVX lanes, two samples at a time: the same steps lane for lane, in half as
        many divisions and square roots, which share the one scarce divider; with the late voices'
        gains, from the same pan LFOs, into chunkPans. */
    template <bool allSounding> void stepChorusPansVex (int numSamples) noexcept;
#endif
    /** Writes every chorus voice's left and right pushes for numSamples samples (from their pans and
        the inputs) into its lines at their slots ahead. */
    void writeChorusPushes (const float* left, const float* right, int numSamples) noexcept;
    /** writeChorusPushes of sample k alone. */
    void writeChorusPushesOf (const float* left, const float* right, int k) noexcept;
#if JUCE_USE_SSE_INTRINSICS
    /** writeChorusPushes in AVX-512 lanes: four voices' four samples at a time, the same steps lane
        for lane. */
    void writeChorusPushesVex512 (const float* left, const float* right, int numSamples) noexcept;
#endif
    void writeWobblePushes (const float* left, const float* right, int numSamples) noexcept;
    template <bool allSounding> void storeChorusLimitInputs (int k) noexcept;
    void queueFeedbackReads (int k) noexcept;
    template <bool allSounding> void queueChorusReads (int k) noexcept;
    template <bool allSounding> void queueLateReads (int k) noexcept;
    void queueWobbleReads (int k) noexcept;
    void readQueued (int numSamples) noexcept;
    void mixFeedbackPairs (const float* reads, float a, float b, float& pairLeft, float& pairRight,
                           float* pushes) const noexcept;
    /** Each sounding chorus voice's left and right contributions to sample k, in voice order. */
    template <bool allSounding>
    void chorusProducts (const float* reads, int k, float* productsLeft, float* productsRight) const noexcept;
    /** Each sounding late voice's likewise, their pans from the shared pan LFOs' s1 and s2. */
    template <bool allSounding>
    void lateProducts (const float* reads, int k, float s1, float s2, float* productsLeft, float* productsRight) noexcept;
    void mixWobblePairs (const float* reads, float& wobbleLeft, float& wobbleRight) const noexcept;
    void writeLatePushes (int numSamples) noexcept;
    /** writeLatePushes of sample k alone. */
    void writeLatePushesOf (int k) noexcept;
#if JUCE_USE_SSE_INTRINSICS
    /** writeLatePushes in AVX-512 lanes, as writeChorusPushesVex512. */
    void writeLatePushesVex512 (int numSamples) noexcept;
#endif
    /** Writes numLanes lines' values for numSamples samples (each line's maxChunk apart, sample
        after sample) into lines firstLine, firstLine + 1, ... at their slots ahead, as runs. */
    template <int numLanes> void writeLineRunsAhead (const float* values, int firstLine, int numSamples) noexcept;
    /** What sample k of the chunk takes from its reads before the sums: its voices' products.
        Keeps its input. */
    template <bool allSounding> void mixSample (float left, float right, int k) noexcept;
    /** The DC blocker's outputs of four samples, left and right, as sumFour hands them to
        diffuseFour: in registers, since a load of them across the stores of single samples would
        wait for the stores to reach the cache. */
    struct FourMixes
    {
#if JUCE_USE_SSE_INTRINSICS
        __m128 left, right;
#else
        float left[4], right[4];
#endif
    };

    /** The voices' sums and the wobble pairs' mix of samples k .. k + 3 of the chunk side by side
        (past the chunk's end the lanes' are left), then the first count of them through the late
        sum's smoothing and the DC blocker, whose states they move on; returns the blocker's
        outputs (0 past count). */
    template <bool allSounding> FourMixes sumFour (int k, int count) noexcept;
    /** The diffusers and the saturation of samples k .. k + 3 of the chunk side by side, from what
        mixSample left and the DC blocker's outputs (past the chunk's end the lanes' results are
        left). Keeps their pushes. */
    void diffuseFour (int k, const FourMixes& mixes) noexcept;
    /** Moves the saturated feedback on by sample k of the chunk; keeps what the late voices push. */
    void feedSaturator (int k) noexcept;
    /** The feedback pairs and the outputs of samples k .. k + 3 of the chunk side by side, into
        outLeft and outRight; wetMixes holds their mixes. Keeps what the pairs push. */
    void outputFour (const float* wetMixes, int k, float* outLeft, float* outRight) noexcept;

    double sampleRate = 44100.0;
    double dcCoefficient = 0.99;
    bool prepared = false;
    /** Every phase step is below 1 (the rate is high enough for the unit's LFOs), and the lanes'
        phases, which start in 0..1, stay there without a floor. */
    bool stepsBelowOne = false;
    int refreshCountdown = 0;
    float ratiosAmount = -1.0f; // the amount the pitch ratios follow; -1 until the first refresh

    static constexpr int maxChunk = LineBank::chunkMaximum;

    std::array<EnsembleVoice, 10> chorusVoices;
    static constexpr std::size_t numLateVoices = 6, numFeedbackPairs = 2;
    LineBank lines;

    float lateSumLeft = 0.0f;
    float lateSumRight = 0.0f;
    float saturatorFeedbackLeft = 0.0f;
    float saturatorFeedbackRight = 0.0f;
    float dcLastInputLeft = 0.0f;
    float dcLastInputRight = 0.0f;
    float dcLastOutputLeft = 0.0f;
    float dcLastOutputRight = 0.0f;

    /** What the amount sets, kept while it stands still (it moves only during its ramp). */
    struct AmountTerms
    {
        float amount = -1.0f; // the amount these belong to; -1 until the first sample
        float stage1 = -1.0f, stage2 = 0.0f, stage3 = 0.0f; // stage 1 at -1 until the first sample
        float panIncrement1 = 0.0f, panIncrement2 = 0.0f;
        float panDepth = 0.0f, rateSpeedUp = 1.0f, chorusCrossFeed = 0.0f, chorusNorm = 1.0f;
        std::array<float, 3> chorusDepthMs {};
        std::array<float, 12> voiceDepthMs {}; // each voice's group's depth; two lanes of padding
        std::array<float, 12> chorusDelayMs {};
        std::array<float, 12> chorusWeight {}; // two lanes of padding
        std::array<size_t, 10> soundingChorus {}; // the voices whose weight is not 0, in order
        size_t numSoundingChorus = 0;
        bool chorusInOrder = true; // the sounding voices are the first ones, as they nearly always are
        float lateDepthLeft = 0.0f, lateDepthRight = 0.0f, latePanDepth = 0.0f, lateFeedback = 0.0f;
        float lateSmoothing = 0.0f, lateGain = 0.0f;
        std::array<float, 8> lateDelayMs {}; // two lanes of padding
        std::array<float, 8> lateWeight {};
        std::array<size_t, 6> soundingLate {};
        size_t numSoundingLate = 0;
        bool lateInOrder = true;
        float wobbleDepthLeft = 0.0f, wobbleDepthRight = 0.0f, wobbleGain = 0.0f;
        std::array<float, 4> allpassGain {};
        float drive = 1.0f, diffusion = 0.0f, saturation = 0.0f, saturationNorm = 1.0f, outGain = 1.0f;
    };
    AmountTerms terms;

    /** The chorus voices side by side, one SIMD lane per voice: their LFO phases and steps and the
        values of the current sample. Lanes past the tenth voice are padding that never wraps. */
    static constexpr size_t numChorusVoices = 10;
    static constexpr size_t chorusLaneCount = (numChorusVoices + juce::dsp::SIMDRegister<float>::size() - 1)
        / juce::dsp::SIMDRegister<float>::size() * juce::dsp::SIMDRegister<float>::size();

    struct alignas (32) ChorusLanes
    {
        using Lanes = std::array<float, chorusLaneCount>;
        Lanes phaseA {}, phaseB {}, incrementA {}, stepB {};
        Lanes rateB {}, ratio {}, panRateBoost {}; // the voices' rate B, pitch ratio and its rise with the pan
        Lanes panOffset {}, evenWeight {}, oddWeight {}; // pan LFO: s1 on even voices, -s2 on odd ones
    };
    ChorusLanes chorusLanes;

    /** The phases that step one per item, side by side: the feedback pairs' (lanes 0, 1), the shared
        pan LFOs' P1 and P2 (2, 3) and the wobble pairs' (4, 5); 6 and 7 are padding stepped by 0. */
    static constexpr size_t singlePhaseLaneCount = 8, feedbackLanes = 0, panLanes = 2, wobbleLanes = 4;

    struct alignas (32) SinglePhaseLanes
    {
        std::array<float, singlePhaseLaneCount> phase {}, increment {};
    };
    SinglePhaseLanes singlePhases;

    /** The late voices side by side in the same way; their steps and cross-feeds follow the amount. */
    static constexpr size_t lateLaneCount = (6 + juce::dsp::SIMDRegister<float>::size() - 1)
        / juce::dsp::SIMDRegister<float>::size() * juce::dsp::SIMDRegister<float>::size();

    struct alignas (32) LateLanes
    {
        using Lanes = std::array<float, lateLaneCount>;
        Lanes phaseA {}, phaseB {}, incrementA {}, incrementB {}, crossFeed {}, keep {};
        Lanes panOffset {}, oddWeight {}, evenWeight {}; // pan LFO: s1 on odd voices, -s2 on even ones
        Lanes gainLeft {}, gainRight {};
    };
    LateLanes lateLanes;

    /** What the chunk's samples push, until the lines take them: the feedback pairs' four and the
        diffusers' four, line after line (for writeLineRunsAhead), and the inputs and the late voices'
        feedback each sample saw (for writeLatePushes). */
    struct alignas (32) ChunkPushes
    {
        std::array<float, (size_t) maxChunk> inputLeft {}, inputRight {}, lateFeedbackLeft {}, lateFeedbackRight {};
        std::array<float, (size_t) maxChunk * 4> feedbackPairs {}, allpasses {};
    };
    ChunkPushes chunkPushes;

    /** Each sample's saturated mix between the chunk's passes. */
    struct alignas (32) ChunkMix
    {
        std::array<float, (size_t) maxChunk> saturatedLeft {}, saturatedRight {};
    };
    ChunkMix chunkMix;

    /** Each sample's products of the sounding voices (voice after voice, then the padding), one row
        of the lanes' length after another, until the sums take them. */
    struct alignas (32) ChunkSums
    {
        std::array<float, (size_t) maxChunk * chorusLaneCount> chorusLeft {}, chorusRight {};
        std::array<float, (size_t) maxChunk * lateLaneCount> lateLeft {}, lateRight {};
    };
    ChunkSums chunkSums;

    /** The chunk's LFO values, sample after sample, worked out in batches rather than one or two at
        a time: each sample's first-batch angles and sines hold the feedback pairs' (slots 0..3, each
        pair's two), the pan LFOs' (4, 5), the wobble pairs' (6, 7), then each sounding late voice's
        A and B, then each sounding chorus voice's A; the chorus voices' B sines follow their pans,
        so they come in a second batch, and their soft limits in a third. The batches' padding
        follows the last sample's values. */
    struct alignas (32) LfoValues
    {
        static constexpr int firstLateSlot = 8;
        static constexpr int firstStrideMax = laneBatch::paddedCount (firstLateSlot + 2 * 6 + 10);
        static constexpr int secondStrideMax = laneBatch::paddedCount (10);
        // Room for the batches' padding and a whole store past the last sample's values.
        static constexpr int firstSize = maxChunk * firstStrideMax + 8, secondSize = maxChunk * secondStrideMax + 8;
        float angles[firstSize] {}, sines[firstSize] {};
        float anglesB[secondSize] {}, sinesB[secondSize] {};
        float limitIn[secondSize] {}, limitOut[secondSize] {};
        int firstChorusSlot = firstLateSlot;
        int firstStride = firstStrideMax, secondStride = secondStrideMax; // one sample's share of each

        float* firstAngles (int k) noexcept { return angles + k * firstStride; }
        const float* firstSines (int k) const noexcept { return sines + k * firstStride; }
    };
    LfoValues lfoValues;

    /** The chorus voices' pans and their gains, sample after sample of the chunk; and, when
        lateGainsAhead, the late voices' gains. */
    struct alignas (32) ChunkPans
    {
        std::array<float, (size_t) maxChunk * chorusLaneCount> pan {}, gainLeft {}, gainRight {};
        std::array<float, (size_t) maxChunk * lateLaneCount> lateGainLeft {}, lateGainRight {};
    };
    ChunkPans chunkPans;
    bool lateGainsAhead = false; // the chunk's chorus pans came with the late voices' gains

    /** The chunk's reads: first the four diffusers' of each sample, at their fixed delays, so their
        taps are worked out once; then each sample's others, in order: the feedback pairs' four, each
        sounding chorus voice's left and right, each sounding late voice's, then the wobble pairs'
        four while they are heard. Each read's line and delay, its taps and what it reads. Padded for
        the batches' lanes with reads that nothing uses. The lines follow the layout alone, so they
        are filled in once for each sample a chunk takes while it stands. */
    struct alignas (32) ReadQueue
    {
        static constexpr int allpassReads = 4, mostPerSample = 4 + 2 * 10 + 2 * 6 + 4;
        static constexpr int othersFirst = maxChunk * allpassReads; // where the other reads start
        static constexpr int capacity = othersFirst + laneBatch::paddedReadCount (maxChunk * mostPerSample) + 8;
        int lineStart[capacity] {}, whole[capacity] {}; // where each read's line starts in the bank
        int sampleOf[capacity] {}; // the sample of the chunk each read belongs to
        float delayMs[capacity] {}, frac[capacity] {}, c1[capacity] {}, c2[capacity] {}, c3[capacity] {},
            c4[capacity] {}, reads[capacity] {};
        int count = 0, chorusFirst = 0, lateFirst = 0, wobbleFirst = 0; // each sample's other reads
        int linesStride = -1; // the line length lineStart was filled for; -1 to fill it afresh
        std::array<int, mostPerSample> pattern {}; // one sample's other lines
        int filledSamples = 0; // the samples whose other lines are filled in
        size_t layoutChorus = 0, layoutLate = 0; // the sounding voices the layout is for
        bool layoutInOrder = false, layoutWobble = false;

        /** Where sample k's other reads start. */
        int othersOf (int k) const noexcept { return othersFirst + k * count; }
    };
    ReadQueue readQueue;
    int chunkLength = 1; // the most samples a chunk may run at the sample rate
    laneBatch::Functions lfoMath = laneBatch::narrow();

    // Derived from the sample rate by prepare.
    float inverseRate = 1.0f / 44100.0f;
    float samplesPerMs = 44.1f;
    float maxReadSamples = 0.149f * 44100.0f;
};
} // namespace zel
