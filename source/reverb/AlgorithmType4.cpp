#include "reverb/AlgorithmType4.h"

#include "dsp/DspMath.h"
#include "reverb/ReverbMath.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace zel
{
namespace
{
/** Anything quieter than this (about -600 dB) is silence; flushing it lets a tail end in exact
    zeros instead of crawling through denormals. */
constexpr float flushFloor = 1.0e-30f;
constexpr double inputSeconds = 0.32;
constexpr double earlyLateAllpassSeconds = 0.06;
constexpr double stageAllpassSeconds = 0.15;
/** The longest voicing line, and room for the modulation on top of it. */
constexpr double longestLineMs = 389.9;
constexpr double modulationMarginSeconds = 0.002;

constexpr float lateScale = 0.28867513f; // 1 / sqrt 12
constexpr float sideAmount = 0.58f;
constexpr float earlySend = 0.22f;
constexpr float injection = 0.14f;
constexpr float stage3Gain = 0.46f;

float sideSign (int line) noexcept
{
    return (line & 1) == 0 ? 1.0f : -1.0f;
}

float stage2Sign (int line) noexcept
{
    return (line & 2) != 0 ? 1.0f : -1.0f;
}

float stage3Sign (int line) noexcept
{
    return line % 3 == 1 ? -1.0f : 1.0f;
}

/** The side weight of each line's input: the side sign times the side amount. */
constexpr float sideWeights[type4::numLines] { sideAmount, -sideAmount, sideAmount, -sideAmount,
                                               sideAmount, -sideAmount, sideAmount, -sideAmount,
                                               sideAmount, -sideAmount, sideAmount, -sideAmount };

float allpassLengthFactor (int line) noexcept
{
    return 1.0f + 0.035f * (float) line;
}

/** Turns count pairs (y[first + m], y[second + m]) by the angle of c and s; the pairs must not
    share values. */
[[gnu::always_inline]] inline void rotatePairs (float* y, int first, int second, int count, float c, float s) noexcept
{
    float a[5], b[5];

    for (int m = 0; m < count; ++m)
    {
        a[m] = y[first + m];
        b[m] = y[second + m];
    }

    for (int m = 0; m < count; ++m)
    {
        y[first + m] = c * a[m] - s * b[m];
        y[second + m] = s * a[m] + c * b[m];
    }
}

/** Widens or narrows a pair; widths above 1 are normalised so the level stays about the same. */
[[gnu::always_inline]] inline void applyWidth (float& left, float& right, float width) noexcept
{
    const float w = std::clamp (width, 0.0f, 1.65f);
    const float mid = (left + right) * 0.5f;
    const float side = (left - right) * 0.5f * w;
    const float g = w > 1.0f ? 1.0f / std::sqrt ((w * w - 1.0f) * 0.16f + 1.0f) : 1.0f;
    left = finiteOr ((mid + side) * g, 0.0f);
    right = finiteOr ((mid - side) * g, 0.0f);
}
} // namespace

void AlgorithmType4::prepare (double newSampleRate)
{
    sampleRate = std::isfinite (newSampleRate) && newSampleRate >= 1.0 ? newSampleRate : 44100.0;

    const int inputSize = std::max ((int) std::ceil (inputSeconds * sampleRate) + 24, 16);
    inputTaps.resize (inputSize);

    for (auto* stage : { &earlyStage1, &earlyStage2, &lateStage1, &lateStage2 })
        stage->prepare (sampleRate, earlyLateAllpassSeconds);

    // The diffusers' coefficients, left and right.
    constexpr float early1[2] { 0.54f, -0.51f }, early2[2] { -0.47f, 0.44f };
    constexpr float late1[2] { 0.5f, -0.5f }, late2[2] { -0.45f, 0.45f };
    earlyStage1.setGains (early1);
    earlyStage2.setGains (early2);
    lateStage1.setGains (late1);
    lateStage2.setGains (late2);

    // The lines scale linearly with the size: room for the longest line at the largest size.
    const double lineSeconds = (double) type4::largestSize * longestLineMs * 0.001 + modulationMarginSeconds;

    for (auto* stage : { &stage1, &stage2, &stage3 })
        stage->prepare (sampleRate, stageAllpassSeconds);

    // resize adds the reads' margin of 8 samples itself.
    lines.resize (std::max ((int) std::ceil (lineSeconds * sampleRate) + 24, 16) - 8);
    lines.setFadeRate (sampleRate);

    for (int i = 0; i < numLines; ++i)
    {
        // The seed is set, not combined with the previous state: every prepare starts the same way.
        auto& lfo = lfos[(size_t) i];
        lfo.seed (17u + 37000u * (std::uint32_t) i);
        lfo.setPhases (0.37f * (float) i, 0.37f * (float) i * 0.618034f);
        lfo.setRatios (0.43f + 0.041f * (float) i, 0.17f + 0.023f * (float) i);
    }

    widthLfo.seed (0x34019u);
    widthLfo.setPhases (2.13f, 1.3164124f);
    widthLfo.setRatios (0.11f, 0.07f);

    // The buffers were just emptied at length 1: put the voicing's lengths back for the new rate.
    setSize (size, true);
    reset();
}

void AlgorithmType4::setProgram (int baseId, float newSize) noexcept
{
    voicing = type4::findVoicing (baseId);
    rotationCos = std::cos (0.08f * voicing.rotationAmount);
    rotationSin = std::sin (0.08f * voicing.rotationAmount);

    for (int i = 0; i < numLines; ++i)
    {
        stageGains1[(size_t) i] = sideSign (i) * voicing.stage1Gain;
        stageGains2[(size_t) i] = stage2Sign (i) * voicing.stage2Gain;
        stageGains3[(size_t) i] = stage3Sign (i) * stage3Gain;
    }

    stage1.setGains (stageGains1.data());
    stage2.setGains (stageGains2.data());
    stage3.setGains (stageGains3.data());

    // Tap weights: an exponential fall over the pattern, 1/sqrt(n) towards the end, the first taps
    // softened; each channel gets its pan share of its own side and a little of the other.
    for (int v = 0; v < numTaps; ++v)
    {
        const float position = type4::tapPositions[v];
        const float pan = type4::tapPans[v];
        const float t = std::clamp (position / 0.2f, 0.0f, 1.0f);
        const float weight = std::exp (-voicing.earlyDecay * position) * (0.82f / std::sqrt ((float) (v + 1)) + 0.18f)
            * (0.7f * smoothstep (t) + 0.3f);
        tapDirectLeft[(size_t) v] = std::sqrt ((1.0f - pan) * 0.5f) * weight;
        tapDirectRight[(size_t) v] = std::sqrt ((1.0f + pan) * 0.5f) * weight;
        tapCross[(size_t) v] = 0.12f * weight;
    }

    inputTaps.setWeights (tapDirectLeft.data(), tapDirectRight.data(), tapCross.data());

    setSize (newSize, true);
}

void AlgorithmType4::setSize (float newSize, bool immediate) noexcept
{
    size = newSize;
    const float samplesPerMs = 0.001f * (float) sampleRate;
    // A NaN size stays NaN through the clamp, so every length keeps its value.
    const float rho = std::sqrt (std::clamp (newSize, 0.25f, 2.4f));
    // Not a number for a negative size: the line allpasses and the taps keep or clamp theirs.
    const float root = std::sqrt (newSize);
    const float k = std::clamp (voicing.earlySpreadMs / 68.0f, 0.7f, 2.4f);

    const float earlyMs[4] { 2.3f, 3.1f, 6.7f, 5.3f };
    const float lateMs[4] { 11.3f, 12.9f, 19.7f, 17.3f };

    // Left 1, right 1, left 2, right 2.
    for (size_t a = 0; a < 4; ++a)
    {
        (a < 2 ? earlyStage1 : earlyStage2).setBaseLength (a % 2, earlyMs[a] * rho * k * samplesPerMs, immediate);
        (a < 2 ? lateStage1 : lateStage2).setBaseLength (a % 2, lateMs[a] * rho * samplesPerMs, immediate);
    }

    for (int i = 0; i < numLines; ++i)
    {
        const auto index = (size_t) i;
        const float factor = allpassLengthFactor (i);
        lines.setDelay (index, newSize * voicing.lineMs[i] * samplesPerMs, sampleRate, immediate);
        stage1.setBaseLength (index, factor * voicing.stage1Ms * root * samplesPerMs, immediate);
        stage2.setBaseLength (index, factor * voicing.stage2Ms * root * samplesPerMs, immediate);
        stage3.setBaseLength (index, 2.31f * factor * voicing.stage2Ms * root * samplesPerMs, immediate);
    }

    const float spread = root * voicing.earlySpreadMs * samplesPerMs;

    for (int v = 0; v < numTaps; ++v)
    {
        const float e = type4::tapPositions[v] * spread;
        const float pan = type4::tapPans[v];
        tapDelayLeft[(size_t) v] = e * (1.0f + 0.006f * pan);
        tapDelayRight[(size_t) v] = e * (1.0f - 0.005f * pan);
    }

    inputTaps.setDelays (tapDelayLeft.data(), tapDelayRight.data());
}

void AlgorithmType4::setNamedProgram (bool isNamedProgram) noexcept
{
    for (auto& lfo : lfos)
        lfo.setNamedProgram (isNamedProgram);

    widthLfo.setNamedProgram (isNamedProgram);
}

float AlgorithmType4::getStageBaseLength (int stage, int line) const noexcept
{
    const auto& group = stage == 0 ? stage1 : (stage == 1 ? stage2 : stage3);
    return group[(size_t) line].baseLength;
}

void AlgorithmType4::reset() noexcept
{
    decayFilters.reset();

    inputTaps.clear();

    for (auto* stage : { &earlyStage1, &earlyStage2, &lateStage1, &lateStage2 })
        stage->restartAll();

    for (auto* stage : { &stage1, &stage2, &stage3 })
        stage->restartAll();

    for (int i = 0; i < numLines; ++i)
    {
        lines.clear ((size_t) i, lines.getCurrentLength ((size_t) i));
        lfos[(size_t) i].reset();
    }

    widthLfo.reset();
}

AlgorithmOutputs AlgorithmType4::process (float inLeft, float inRight, const AlgorithmControls& controls) noexcept
{
    AlgorithmOutputBlock out;
    processBlock (&inLeft, &inRight, controls, out, 1);
    return { out.earlyLeft[0], out.earlyRight[0], out.lateLeft[0], out.lateRight[0] };
}

void AlgorithmType4::processBlock (const float* inLeft, const float* inRight, const AlgorithmControls& controls,
                                   AlgorithmOutputBlock& out, int count) noexcept
{
    constexpr int maxLength = AlgorithmOutputBlock::maxLength;
    static_assert (maxLength <= DoubledAllpassLanes<numLines>::maxRun);
    const float rate = (float) sampleRate;
    const float decay = controls.decaySeconds;

    // Nothing before the lines hears the loop, so the early pattern, its diffusers and the lines'
    // input allpasses run over the whole stretch first, each allpass lane by lane.

    // Early pattern: the weighted reads of all taps, summed in tap order.
    float sumsL[maxLength], sumsR[maxLength], earlyL[maxLength], earlyR[maxLength];

    for (int j = 0; j < count; ++j)
    {
        float sumL = 0.0f, sumR = 0.0f;
        inputTaps.nextSums (sumL, sumR);
        inputTaps.write (inLeft[j], inRight[j]);
        sumsL[j] = earlyL[j] = sumL * 0.19f;
        sumsR[j] = earlyR[j] = sumR * 0.19f;
    }

    // The early diffusers at a fixed length.
    float* const early[2] { earlyL, earlyR };
    earlyStage1.processRun (early, count, sampleRate, 0.0f);
    earlyStage2.processRun (early, count, sampleRate, 0.0f);

    // The early pair blends its diffusion with the undiffused pattern; the lines' inputs take the
    // mid, side and early signals.
    const float blend = std::max (voicing.diffuserBlend, 0.78f);
    float lineInputs[numLines][maxLength];

    for (int j = 0; j < count; ++j)
    {
        const float dL = sumsL[j] + (earlyL[j] - sumsL[j]) * blend;
        const float dR = sumsR[j] + (earlyR[j] - sumsR[j]) * blend;
        earlyL[j] = dL;
        earlyR[j] = dR;
        const float mid = (inLeft[j] + inRight[j]) * 0.5f;
        const float side = (inLeft[j] - inRight[j]) * 0.5f;
        const float sendL = earlySend * dL, sendR = earlySend * dR;

        for (int i = 0; i < numLines; ++i)
            lineInputs[i][j] = sideWeights[i] * side + mid + (i % 3 == 0 ? sendL : sendR);
    }

    // Each line's input through its three allpasses.
    float* inputLanes[numLines];

    for (int i = 0; i < numLines; ++i)
        inputLanes[i] = lineInputs[i];

    stage1.processRun (inputLanes, count, sampleRate, decay);
    stage2.processRun (inputLanes, count, sampleRate, decay);
    stage3.processRun (inputLanes, count, sampleRate, decay);

    const float depthSamples = controls.modDepth * voicing.modDepthScale * 0.00038f * rate;
    float rates[numLines];

    for (int i = 0; i < numLines; ++i)
        rates[i] = (0.31f + 0.027f * (float) i) * controls.modRateHz;

    const float loopDecay = std::max (decay, 0.001f);
    const float loopDrive = 0.025f * voicing.rotationAmount + 0.012f;
    const SoftSaturator drive (loopDrive, controls.shape);
    const float sway = clampFinite (controls.modDepth, 0.0f, 1.5f) * voicing.widthModAmount;
    // Only a crossfade changes a line's length while the stretch plays: without one, the decay
    // filters see the inputs of the stretch's first sample throughout.
    const bool sameFilterInputs = lines.isSteady() && DecayFilterLanes<numLines>::repeatable (loopDecay, controls);

    // The modulated line reads, and the late pair from them.
    const auto readLines = [&] (float (&n)[numLines], float (&late)[2], int ahead) noexcept
    {
        float offsets[numLines];
        lfos.next (rates, sampleRate, offsets);

        for (float& o : offsets)
            o *= depthSamples;

        std::copy (std::begin (offsets), std::end (offsets), std::begin (readOffsets));

        if (ahead < 0)
            lines.readCubic (offsets, n);
        else
            lines.readCubicAhead (offsets, n, ahead);

        flushLanes (n, flushFloor);

        late[0] = (n[0] + n[2] + n[4] + n[6] + n[8] + n[10]) * voicing.lateGain * lateScale;
        late[1] = (n[1] + n[3] + n[5] + n[7] + n[9] + n[11]) * voicing.lateGain * lateScale;
    };

    // When every line is longer than the stretch (and its modulation), the stretch's reads all
    // come from before it: they are taken first, and the late diffusers run over the stretch.
    // The oscillators' steps keep their order either way.
    const bool readAhead = lines.canReadAhead (count, std::abs (depthSamples) * 1.01f + 1.0f);
    float readsAhead[maxLength][numLines], lateLeft[maxLength], lateRight[maxLength];

    if (readAhead)
    {
        for (int j = 0; j < count; ++j)
        {
            float late[2];
            readLines (readsAhead[j], late, j);
            lateLeft[j] = late[0];
            lateRight[j] = late[1];
        }

        float* const lateLanes[2] { lateLeft, lateRight };
        lateStage1.processRun (lateLanes, count, sampleRate, decay);
        lateStage2.processRun (lateLanes, count, sampleRate, decay);
    }

    for (int j = 0; j < count; ++j)
    {
        float n[numLines], late[2];

        if (readAhead)
        {
            std::copy (readsAhead[j], readsAhead[j] + numLines, n);
            late[0] = lateLeft[j];
            late[1] = lateRight[j];
        }
        else
        {
            readLines (n, late, -1);
            float* const lateLanes[2] { late, late + 1 };
            lateStage1.processRun (lateLanes, 1, sampleRate, decay);
            lateStage2.processRun (lateLanes, 1, sampleRate, decay);
        }

        // Twelve-point mix: Householder reflections in each group of three, then a Hadamard
        // transform across the four groups at each position.
        float y[numLines];
        float h[numLines];

        for (int g = 0; g < 4; ++g)
        {
            const float third = (2.0f / 3.0f) * (n[3 * g] + n[3 * g + 1] + n[3 * g + 2]);

            for (int p = 0; p < 3; ++p)
                h[3 * g + p] = third - n[3 * g + p];
        }

        for (int p = 0; p < 3; ++p)
        {
            const float a0 = h[p], a1 = h[3 + p], a2 = h[6 + p], a3 = h[9 + p];
            y[p] = (a0 + a1 + a2 + a3) * 0.5f;
            y[3 + p] = (a0 - a1 + a2 - a3) * 0.5f;
            y[6 + p] = (a0 + a1 - a2 - a3) * 0.5f;
            y[9 + p] = (a0 - a1 - a2 + a3) * 0.5f;
        }

        keepFiniteLanes (y);

        // A chain of small plane rotations of (y[k], y[(k + 5) mod 12]) for k = 0 to 11, each on
        // the values the previous ones left. Steps 0 to 4, 5 and 6, and 7 to 11 each touch separate
        // values, so the chain runs as three batches with exactly its results.
        rotatePairs (y, 0, 5, 5, rotationCos, rotationSin);
        rotatePairs (y, 5, 10, 2, rotationCos, rotationSin);
        rotatePairs (y, 7, 0, 5, rotationCos, rotationSin);

        float damped[numLines], weights[numLines];

        decayFilters.processLoop (y, lines, j > 0 && sameFilterInputs, loopDecay, controls, sampleRate, damped,
                                  weights);

        // Lines with a lossier loop take proportionally less new input, which evens out the tail.
        float returning[numLines];

        for (int i = 0; i < numLines; ++i)
            returning[i] = damped[i] + injection * weights[i] * lineInputs[i][j];

        drive.apply (returning);

        // Flushed below flushFloor, as the lines store them.
        static_assert (flushFloor == 1.0e-30f);

        flushLanes (returning, flushFloor);

        lines.writeStorable (returning);

        float lateL = late[0];
        float lateR = late[1];

        float eL = earlyL[j] * voicing.earlyGain;
        float eR = earlyR[j] * voicing.earlyGain;

        // Width, optionally swaying with a slow oscillator.
        const float q =
            sway > 1.0e-6f ? widthLfo.next (std::max (0.075f * controls.modRateHz, 0.015f), sampleRate) * sway : 0.0f;
        applyWidth (eL, eR, (1.0f + 0.008f * q) * voicing.earlyWidth);
        applyWidth (lateL, lateR, (1.0f + 0.025f * q) * voicing.lateWidth);

        out.set (j,
                 { flushToZero (eL, flushFloor), flushToZero (eR, flushFloor), flushToZero (lateL, flushFloor),
                   flushToZero (lateR, flushFloor) });
    }
}
} // namespace zel
