#include "dsp/EnsembleUnit.h"

#include "dsp/DspMath.h"
#include "dsp/EnsembleTables.h"
#include "dsp/EnsembleUnitTanh.h"
#include "dsp/LfoMath.h"
#include "dsp/SimdSine.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace zel
{
namespace
{
constexpr float twoPi = juce::MathConstants<float>::twoPi;
constexpr int lineLengthBeforePrepare = 8;

// +9.85 dB of make-up for the ensemble, and the level of the feedback pairs (10^0.15 * 0.38).
constexpr float ensembleMakeupGain = 3.107361f;
constexpr float pairGain = 1.4125375f * 0.38f;

/** Limits to 0..1; a NaN setting counts as 0 so it can never reach a delay time. */
float c01 (float x) noexcept
{
    return x > 0.0f ? std::min (x, 1.0f) : 0.0f;
}

float wrapPhase (float phase) noexcept
{
    // A phase that has just stepped on lies in 0..2 and needs no floor.
    if (phase > 0.0f && phase < 2.0f)
        return phase >= 1.0f ? phase - 1.0f : phase;

    phase -= std::floor (phase);
    return phase < 0.0f ? phase + 1.0f : phase;
}

float frac (double x) noexcept
{
    return (float) (x - std::floor (x));
}

/** clampSample in every lane: limited to +-8, a NaN becomes 0. */
simd::Floats clampLanes (simd::Floats x) noexcept
{
    using simd::Floats;
    const auto limited = Floats::min (Floats::max (x, Floats::expand (-8.0f)), Floats::expand (8.0f));
    return limited & Floats::equal (x, x);
}

/** Stores four values with one store, so that a four-wide load of them takes them straight from
    it (a load across several smaller stores waits for them to reach the cache). */
forcedinline void storeFour (float* destination, float v0, float v1, float v2, float v3) noexcept
{
#if JUCE_USE_SSE_INTRINSICS
    _mm_storeu_ps (destination, _mm_setr_ps (v0, v1, v2, v3));
#else
    destination[0] = v0;
    destination[1] = v1;
    destination[2] = v2;
    destination[3] = v3;
#endif
}

/** Whether the first count sounding voices are voices 0..count-1, as they nearly always are. */
forcedinline bool straightRun (const size_t* sounding, size_t count) noexcept
{
    return count == 0 || sounding[count - 1] == count - 1;
}

#if JUCE_USE_SSE_INTRINSICS
/** Stores left and right interleaved, two lanes to a store, as many pairs as count (at most 4) asks
    for rounded up to two. */
forcedinline void storePairs (float* destination, __m128 left, __m128 right, size_t count) noexcept
{
    _mm_storeu_ps (destination, _mm_unpacklo_ps (left, right));

    if (count > 2)
        _mm_storeu_ps (destination + 4, _mm_unpackhi_ps (left, right));
}
#endif

/** Calls body (v, j) for each sounding chorus voice v, j being the voice's index. The voices fade
    in in order, so the sounding ones are nearly always the first few; the loop then indexes them
    straight, which the compiler can run side by side. */
template <typename Terms, typename Body> forcedinline void forSoundingChorus (const Terms& t, Body&& body) noexcept
{
    const size_t numSounding = t.numSoundingChorus;

    if (straightRun (t.soundingChorus.data(), numSounding))
    {
        for (size_t v = 0; v < numSounding; ++v)
            body (v, v);
    }
    else
    {
        for (size_t v = 0; v < numSounding; ++v)
            body (v, t.soundingChorus[v]);
    }
}

/** Pan law of the voices: the left and right gains of positions -1..1, in every lane. */
void storePanGains (simd::Floats pan, float* leftGains, float* rightGains) noexcept
{
    using simd::Floats;
    const auto one = Floats::expand (1.0f), half = Floats::expand (0.5f);
    const auto leftSquare = (one - pan) * half, rightSquare = (one + pan) * half;

#if JUCE_USE_SSE_INTRINSICS
    if constexpr (Floats::size() == 4)
    {
        _mm_store_ps (leftGains, _mm_sqrt_ps (leftSquare.value));
        _mm_store_ps (rightGains, _mm_sqrt_ps (rightSquare.value));
        return;
    }
#endif

    for (size_t lane = 0; lane < Floats::size(); ++lane)
    {
        leftGains[lane] = std::sqrt (leftSquare.get (lane));
        rightGains[lane] = std::sqrt (rightSquare.get (lane));
    }
}
} // namespace

void EnsembleUnit::LineBank::setMaximumDelayInSamples (int maxDelaySamples)
{
    const int longest = std::max (3, maxDelaySamples);
    length = 4;

    // Room for the three points a read takes beyond the longest delay.
    while (length < longest + 4)
        length *= 2;

    // The lines are a cache line more than their length apart: a power-of-two distance would put
    // every line's newest samples, written and read together, in the same few cache sets.
    stride = length + 16;
    buffer.assign ((size_t) stride * (size_t) numLines, 0.0f);
    mask = length - 1;
    maxDelay = (float) longest;
    newest = 0;
}

void EnsembleUnit::LineBank::clearSamples (long long first, long long last) noexcept
{
    const auto size = (long long) buffer.size();
    const auto begin = std::clamp (first, 0LL, size), end = std::clamp (last, begin, size);
    std::fill (buffer.begin() + (std::ptrdiff_t) begin, buffer.begin() + (std::ptrdiff_t) end, 0.0f);
}

EnsembleUnit::EnsembleUnit()
{
    lines.setMaximumDelayInSamples (lineLengthBeforePrepare);
}

void EnsembleUnit::prepare (double newSampleRate, bool widestLanes)
{
    lfoMath = widestLanes ? laneBatch::widest() : laneBatch::narrow();
    wideBlocks = widestLanes && laneBatch::hasFourLanes();

    sampleRate = newSampleRate > 1.0 ? newSampleRate : 1.0;
    inverseRate = (float) (1.0 / sampleRate);
    samplesPerMs = (float) (sampleRate * 0.001);
    maxReadSamples = (float) std::max (1.0, 0.149 * sampleRate);

    lines.setMaximumDelayInSamples (std::max (lineLengthBeforePrepare, (int) std::ceil (0.15 * sampleRate)));

    // The diffusers' reads stand at the head of every sample's queue, at fixed delays.
    const float allpassDelaysMs[] = { 6.0f, 8.0f, 11.5f, 15.0f };

    // Every other entry starts at line 0, also the padding's, so none points past the lines' new size.
    std::fill (std::begin (readQueue.lineStart), std::end (readQueue.lineStart), 0);
    const int stride = lines.lineLength();

    for (int i = 0; i < ReadQueue::feedbackFirst; ++i)
    {
        readQueue.lineStart[i] = (LineBank::allpassLines + i) * stride;
        readQueue.delayMs[i] = allpassDelaysMs[i];
        readQueue.lineStart[ReadQueue::feedbackFirst + i] = (LineBank::feedbackLines + i) * stride;
    }

    for (size_t j = 0; j < chorusVoices.size(); ++j)
    {
        auto& voice = chorusVoices[j];
        const double jd = (double) j;
        chorusLanes.phaseA[j] = frac (0.137 * jd + 0.071);
        chorusLanes.phaseB[j] = frac (0.091 * jd + 0.613);
        chorusLanes.panOffset[j] = ensemble::chorusVoiceTable[j].panOffset;
        chorusLanes.evenWeight[j] = (j & 1) != 0 ? 0.0f : 1.0f;
        chorusLanes.oddWeight[j] = (j & 1) != 0 ? -1.0f : 0.0f;
        voice.pan = (float) (2.0 * jd / 9.0 - 1.0);
        voice.weight = std::clamp (1.15f * std::abs (voice.pan) + 0.3f, 0.3f, 1.45f);
        voice.group = (int) j % 3;
        chorusLanes.panRateBoost[j] = voice.group == 1 ? 0.13f : 0.0f;

        switch (voice.group)
        {
            case 0:
                voice.rateAHz = (float) (0.02 + 0.006 * jd);
                voice.rateBHz = (float) (0.03 + 0.004 * (10.0 - jd));
                break;
            case 1:
                voice.rateAHz = (float) (0.09 + 0.031 * jd);
                voice.rateBHz = 0.07f;
                break;
            default:
                voice.rateAHz = (float) (0.43 + 0.08 * jd);
                voice.rateBHz = (float) (0.32 + 0.046 * jd);
                break;
        }

        chorusLanes.rateB[j] = voice.rateBHz;
        chorusLanes.ratio[j] = voice.pitchRatio;
    }

    for (size_t j = chorusVoices.size(); j < chorusLaneCount; ++j)
    {
        chorusLanes.phaseA[j] = chorusLanes.phaseB[j] = 0.5f; // padding, stepped by 0
        chorusLanes.rateB[j] = 0.0f;
        chorusLanes.ratio[j] = 1.0f;
    }

    for (size_t k = 0; k < numLateVoices; ++k)
    {
        lateLanes.phaseA[k] = frac (0.109 * (double) k + 0.193);
        lateLanes.phaseB[k] = frac (0.073 * (double) k + 0.731);
        lateLanes.panOffset[k] = ensemble::lateVoiceTable[k].panOffset;
        lateLanes.oddWeight[k] = (k & 1) != 0 ? 1.0f : 0.0f;
        lateLanes.evenWeight[k] = (k & 1) != 0 ? 0.0f : -1.0f;
    }

    for (size_t k = numLateVoices; k < lateLaneCount; ++k)
        lateLanes.phaseA[k] = lateLanes.phaseB[k] = 0.5f; // padding, stepped by 0

    // The single phases: the feedback pairs', the pan LFOs' (set by reset and the amount) and the
    // wobble pairs'; two lanes of padding stepped by 0.
    singlePhases.phase = { 0.0f, 0.37f, 0.19f, 0.61f, 0.17f, 0.63f, 0.5f, 0.5f };
    singlePhases.increment = { ensemble::feedbackPairTable[0].rateHz * inverseRate,
                               ensemble::feedbackPairTable[1].rateHz * inverseRate,
                               0.0f,
                               0.0f,
                               0.17f * inverseRate,
                               0.29f * inverseRate,
                               0.0f,
                               0.0f };

    mix.reset (sampleRate, 0.025);
    amount.reset (sampleRate, 0.08);
    mix.setCurrentAndTargetValue (0.0f);
    amount.setCurrentAndTargetValue (0.0f);

    // Every LFO of the unit runs below 2 Hz.
    stepsBelowOne = sampleRate >= 2.0;

    dcCoefficient = onePolePole (80.0, sampleRate);
    terms.amount = -1.0f; // the phase steps depend on the rate
    ratiosAmount = -1.0f;
    terms.stage1 = -1.0f;
    prepared = true;
    reset();
}

void EnsembleUnit::reset() noexcept
{
    resetPart (0, 1);
}

void EnsembleUnit::resetPart (int part, int numParts) noexcept
{
    if (numParts < 1 || part < 0 || part >= numParts)
        return;

    // The lines' memory as one run of samples cut into numParts nearly equal shares: at 192 kHz it
    // holds several megabytes, and a share of a line clears as well as a whole one.
    const long long total = lines.getMemorySize();
    lines.clearSamples (total * part / numParts, total * (part + 1) / numParts);

    if (part != 0)
        return;

    refreshCountdown = 0;
    singlePhases.phase[panLanes] = 0.19f;
    singlePhases.phase[panLanes + 1] = 0.61f;
    lateSumLeft = lateSumRight = 0.0f;
    saturatorFeedbackLeft = saturatorFeedbackRight = 0.0f;
    dcLastInputLeft = dcLastInputRight = 0.0f;
    dcLastOutputLeft = dcLastOutputRight = 0.0f;
}

forcedinline float EnsembleUnit::allpassStep (float delayed, float input, float gain, float& push) noexcept
{
    const float g = std::clamp (gain, 0.0f, 0.7f);
    const float y = delayed - g * input;
    push = clampSample (input + g * y);
    return clampSample (y);
}

void EnsembleUnit::updateAmountTerms (float m) noexcept
{
    auto& t = terms;
    t.amount = m;

    // Three overlapping stages of the amount.
    const float stage1 = smoothstep (c01 ((m - 0.1f) / 0.35f));
    const float stage2 = smoothstep (c01 ((m - 0.4f) / 0.35f));
    const float stage3 = smoothstep (c01 ((m - 0.72f) / 0.28f));

    // Much of what follows depends on the stages alone, which stand still over most of the range.
    if (stage1 != t.stage1 || stage2 != t.stage2 || stage3 != t.stage3)
        updateStageTerms (stage1, stage2, stage3);

    // Chorus voices' fades.
    float weightSquares = 0.0f;

    for (size_t j = 0; j < chorusVoices.size(); ++j)
    {
        const float fade = smoothstep (c01 ((m - ensemble::chorusVoiceTable[j].fadeInThreshold) / 0.1f));
        const float w = chorusVoices[j].weight * fade;
        t.chorusWeight[j] = w;
        weightSquares += w * w;
    }

    t.numSoundingChorus = 0;

    for (size_t j = 0; j < chorusVoices.size(); ++j)
        if (t.chorusWeight[j] != 0.0f)
            t.soundingChorus[t.numSoundingChorus++] = j;

    t.chorusNorm = 1.0f / std::sqrt (std::max (weightSquares, 1.0f));

    // Late voices' fades.
    t.numSoundingLate = 0;

    for (size_t k = 0; k < numLateVoices; ++k)
    {
        const float fade = smoothstep (c01 ((m - (0.095f * (float) k + 0.26f)) / 0.16f));
        t.lateWeight[k] = ensemble::lateVoiceTable[k].weight * fade;

        if (t.lateWeight[k] != 0.0f)
            t.soundingLate[t.numSoundingLate++] = k;
    }

    // Wobble pairs.
    t.wobbleDepthLeft = 2.4f * m + 0.8f;
    t.wobbleDepthRight = 2.1f * m + 0.7f;
    t.wobbleGain = (0.34f * stage1 + 0.24f + 0.42f * stage3) * m;

    // The level falls by 3.6 dB as the amount rises.
    t.outGain = ensembleMakeupGain * gainFromDb (-3.6f * m);
}

void EnsembleUnit::updateStageTerms (float stage1, float stage2, float stage3) noexcept
{
    auto& t = terms;
    t.stage1 = stage1;
    t.stage2 = stage2;
    t.stage3 = stage3;

    t.panIncrement1 = (0.01f * stage3 + 0.019f) * inverseRate;
    t.panIncrement2 = (0.012f * stage3 + 0.03f) * inverseRate;
    singlePhases.increment[panLanes] = t.panIncrement1;
    singlePhases.increment[panLanes + 1] = t.panIncrement2;

    // Chorus voices.
    t.panDepth = 0.105f * stage3 + 0.045f;
    const float widening = 0.65f * stage2 + 0.35f * stage1;
    t.rateSpeedUp = 0.4f * stage3 + 1.0f;
    t.chorusDepthMs = { 0.7f * stage2 + 0.1f, 1.35f * stage1 + 0.3f + 0.95f * stage3,
                        0.7f * stage3 + 0.35f * stage1 + 0.05f };
    t.chorusCrossFeed = 0.07f * stage2;

    for (size_t j = 0; j < chorusVoices.size(); ++j)
        t.voiceDepthMs[j] = t.chorusDepthMs[(size_t) chorusVoices[j].group];

    for (size_t j = 0; j < chorusVoices.size(); ++j)
    {
        const auto& constants = ensemble::chorusVoiceTable[j];
        t.chorusDelayMs[j] = constants.shortDelayMs + (constants.wideDelayMs - constants.shortDelayMs) * widening;
    }

    // Late voices.
    t.lateDepthLeft = 2.2f * stage2 + 0.4f + 1.4f * stage3;
    t.lateDepthRight = 2.0f * stage2 + 0.35f + 1.25f * stage3;
    t.latePanDepth = 0.095f * stage3 + 0.035f;
    t.lateFeedback = 0.115f * stage3;

    for (size_t k = 0; k < numLateVoices; ++k)
    {
        const auto& constants = ensemble::lateVoiceTable[k];
        const float kf = (float) k;
        t.lateDelayMs[k] = constants.shortDelayMs + (constants.wideDelayMs - constants.shortDelayMs) * stage2;
        lateLanes.crossFeed[k] = 0.02f * kf + 0.1f + 0.045f * stage2;
        lateLanes.keep[k] = 1.0f - lateLanes.crossFeed[k];
        lateLanes.incrementA[k] = (0.006f * kf + 0.02f + 0.01f * stage3) * inverseRate;
        lateLanes.incrementB[k] = (0.008f * kf + 0.038f) * inverseRate;
    }

    t.lateSmoothing = 0.02f * stage2 + 0.025f;
    t.lateGain = 0.4f * stage2 + 0.35f;

    // Diffusion and saturation.
    t.allpassGain = { 0.06f * stage3 + 0.31f, 0.07f * stage3 + 0.29f, 0.07f * stage3 + 0.24f, 0.08f * stage3 + 0.22f };
    t.drive = 0.26f * stage1 + 1.0f + 0.72f * stage3;
    t.diffusion = (0.28f * stage3 + 0.46f) * stage2;
    t.saturation = 0.12f * stage1 + 0.26f * stage3;
    t.saturationNorm = 1.0f / std::max (0.96f * t.drive, 1.0f);
}

// Pitch ratios need powers of two, so they follow the amount only every 32 samples.
forcedinline void EnsembleUnit::refreshPitchRatios (float m) noexcept
{
    if (--refreshCountdown < 1)
    {
        refreshCountdown = 32;

        // The same amount gives the same ratios.
        if (m == ratiosAmount)
            return;

        ratiosAmount = m;
        const float centsPerPan = 24.0f * smoothstep (m);

        for (size_t j = 0; j < chorusVoices.size(); ++j)
        {
            auto& voice = chorusVoices[j];
            voice.pitchRatio = std::exp2 (voice.pan * centsPerPan / 1200.0f);
            chorusLanes.incrementA[j] = voice.pitchRatio * voice.rateAHz * inverseRate;
            chorusLanes.ratio[j] = voice.pitchRatio;
        }
    }
}

forcedinline void EnsembleUnit::queueFeedbackReads() noexcept
{
    // Left and right of pair 0, then of pair 1, after the diffusers' reads.
    auto& queue = readQueue;
    float* delaysMs = queue.delayMs + ReadQueue::feedbackFirst;

    const auto& pair0 = ensemble::feedbackPairTable[0];
    const auto& pair1 = ensemble::feedbackPairTable[1];
    const float* sines = lfoValues.sines;
    storeFour (delaysMs, pair0.depthMs * sines[0] + pair0.centreMs, pair0.depthMs * sines[1] + pair0.centreMs,
               pair1.depthMs * sines[2] + pair1.centreMs, pair1.depthMs * sines[3] + pair1.centreMs);

    queue.count = ReadQueue::feedbackFirst + 4;
}

forcedinline void EnsembleUnit::mixFeedbackPairs (float a, float b, float& pairLeft, float& pairRight,
                                                  float* pushes) const noexcept
{
    const float* reads = readQueue.reads + ReadQueue::feedbackFirst;

    for (size_t i = 0; i < numFeedbackPairs; ++i)
    {
        const float l = reads[2 * i];
        const float r = reads[2 * i + 1];
        pushes[2 * i] = clampSample (ensemble::feedbackPairTable[i].feedback * l + a);
        pushes[2 * i + 1] = clampSample (ensemble::feedbackPairTable[i].feedback * r + b);
        pairLeft += l;
        pairRight += r;
    }

    pairLeft *= 0.5f;
    pairRight *= 0.5f;
}

forcedinline void EnsembleUnit::queueChorusReads (float a, float b, float s1, float s2) noexcept
{
    using simd::Floats;
    const auto& t = terms;
    auto& lanes = chorusLanes;
    constexpr size_t width = Floats::size();

    // Every voice's pan and the samples it pushes, side by side.
    const auto lfo1 = Floats::expand (s1), lfo2 = Floats::expand (s2);
    const auto panDepth = Floats::expand (t.panDepth);
    const auto crossFeedBase = Floats::expand (t.chorusCrossFeed);
    const auto inA = Floats::expand (a), inB = Floats::expand (b);

    // Only the sounding voices' pans need their gains; they are in voice order.
    const size_t gainLanesEnd = t.numSoundingChorus != 0 ? t.soundingChorus[t.numSoundingChorus - 1] + 1 : 0;

    for (size_t i = 0; i < chorusLaneCount; i += width)
    {
        const auto lfo = lfo1 * Floats::fromRawArray (lanes.evenWeight.data() + i)
            + lfo2 * Floats::fromRawArray (lanes.oddWeight.data() + i);
        const auto pan = Floats::min (
            Floats::max (panDepth * lfo + Floats::fromRawArray (lanes.panOffset.data() + i), Floats::expand (-0.94f)),
            Floats::expand (0.94f));
        const auto crossFeed = simd::absOf (pan) * 0.08f + 0.08f + crossFeedBase;
        const auto keep = Floats::expand (1.0f) - crossFeed;
        pan.copyToRawArray (lanes.pan.data() + i);
        if (i < gainLanesEnd)
            storePanGains (pan, lanes.gainLeft.data() + i, lanes.gainRight.data() + i);

        clampLanes (keep * inA + crossFeed * inB).copyToRawArray (lanes.pushLeft.data() + i);
        clampLanes (keep * inB + crossFeed * inA).copyToRawArray (lanes.pushRight.data() + i);
    }

    // Group 1's second rate rises with the pan. The others add 0 to their rate, which leaves it as
    // it is, so every lane takes the same steps.
#if JUCE_USE_SSE_INTRINSICS
    for (size_t i = 0; i < chorusLaneCount; i += 4)
    {
        const __m128 absPans = _mm_andnot_ps (_mm_set1_ps (-0.0f), _mm_load_ps (lanes.pan.data() + i));
        const __m128 rates = _mm_add_ps (_mm_load_ps (lanes.rateB.data() + i),
                                         _mm_mul_ps (_mm_load_ps (lanes.panRateBoost.data() + i), absPans));
        _mm_store_ps (lanes.stepB.data() + i,
                      _mm_mul_ps (_mm_div_ps (rates, _mm_load_ps (lanes.ratio.data() + i)), _mm_set1_ps (inverseRate)));
    }
#else
    for (size_t j = 0; j < chorusLaneCount; ++j)
        lanes.stepB[j] =
            (lanes.rateB[j] + lanes.panRateBoost[j] * std::abs (lanes.pan[j])) / lanes.ratio[j] * inverseRate;
#endif

    advancePhases<chorusLaneCount> (lanes.phaseB.data(), lanes.stepB.data());

    // One voice not yet faded in adds exactly nothing, so it skips its LFO and its reads; its
    // phases and lines keep running for when it comes in. The sounding voices' B sines, then their
    // LFOs' soft limits, each as one batch, then their left and right reads in voice order.
    const size_t numSounding = t.numSoundingChorus;
    auto& values = lfoValues;

#if JUCE_USE_SSE_INTRINSICS
    // Four to a store, as the batches load them.
    if (straightRun (t.soundingChorus.data(), numSounding))
    {
        for (size_t v = 0; v < numSounding; v += 4)
            _mm_store_ps (values.anglesB + v, _mm_mul_ps (_mm_set1_ps (twoPi), _mm_load_ps (lanes.phaseB.data() + v)));

        lfoMath.sines (values.anglesB, values.sinesB, (int) numSounding);

        for (size_t v = 0; v < numSounding; v += 4)
        {
            const __m128 lfo =
                _mm_add_ps (_mm_mul_ps (_mm_set1_ps (0.28f), _mm_load_ps (values.sinesB + v)),
                            _mm_mul_ps (_mm_set1_ps (0.72f), _mm_loadu_ps (values.sines + values.firstChorusSlot + v)));
            _mm_store_ps (values.limitIn + v, _mm_mul_ps (lfo, _mm_set1_ps (t.rateSpeedUp)));
        }
    }
    else
#endif
    {
        forSoundingChorus (t, [&] (size_t v, size_t j) { values.anglesB[v] = twoPi * lanes.phaseB[j]; });
        lfoMath.sines (values.anglesB, values.sinesB, (int) numSounding);

        for (size_t v = 0; v < numSounding; ++v)
        {
            const float lfo = 0.28f * values.sinesB[v] + 0.72f * values.sines[(size_t) values.firstChorusSlot + v];
            values.limitIn[v] = lfo * t.rateSpeedUp;
        }
    }

    lfoMath.tanhs (values.limitIn, values.limitOut, (int) numSounding);

    auto& queue = readQueue;
    queue.chorusFirst = queue.count;
    int* lineStart = queue.lineStart + queue.count;
    const int stride = lines.lineLength();
    float* delaysMs = queue.delayMs + queue.count;

#if JUCE_USE_SSE_INTRINSICS
    if (straightRun (t.soundingChorus.data(), numSounding))
    {
        // Two voices to a store, an odd count padded with the next voice (its read is not used), so
        // that the taps' four-wide loads take whole stores.
        const size_t padded = (numSounding + 1) & ~size_t (1);

        for (size_t v = 0; v < padded; v += 4)
        {
            const __m128 pan = _mm_load_ps (lanes.pan.data() + v);
            const __m128 mod =
                _mm_mul_ps (_mm_loadu_ps (values.limitOut + v), _mm_loadu_ps (t.voiceDepthMs.data() + v));
            const __m128 delayMs = _mm_loadu_ps (t.chorusDelayMs.data() + v);
            const __m128 left = _mm_add_ps (_mm_add_ps (delayMs, mod), _mm_mul_ps (_mm_set1_ps (0.12f), pan));
            const __m128 right = _mm_sub_ps (_mm_sub_ps (delayMs, _mm_mul_ps (_mm_set1_ps (0.82f), mod)),
                                             _mm_mul_ps (_mm_set1_ps (0.1f), pan));
            storePairs (delaysMs + 2 * v, left, right, padded - v);
        }

        for (size_t v = 0; v < padded; ++v)
        {
            lineStart[2 * v] = (LineBank::chorusLines + 2 * (int) v) * stride;
            lineStart[2 * v + 1] = lineStart[2 * v] + stride;
        }

        queue.count += 2 * (int) padded;
        return;
    }
#endif

    forSoundingChorus (t,
                       [&] (size_t v, size_t j)
                       {
                           const float pan = lanes.pan[j];
                           const float mod = values.limitOut[v] * t.voiceDepthMs[j];
                           const float delayMs = t.chorusDelayMs[j];

                           lineStart[2 * v] = (LineBank::chorusLines + 2 * (int) j) * stride;
                           lineStart[2 * v + 1] = lineStart[2 * v] + stride;
                           delaysMs[2 * v] = delayMs + mod + 0.12f * pan;
                           delaysMs[2 * v + 1] = delayMs - 0.82f * mod - 0.1f * pan;
                       });

    queue.count += 2 * (int) numSounding;
}

forcedinline void EnsembleUnit::mixChorusVoices (float& chorusLeft, float& chorusRight) const noexcept
{
    const auto& t = terms;
    const float* reads = readQueue.reads + readQueue.chorusFirst;

    forSoundingChorus (t,
                       [&] (size_t v, size_t j)
                       {
                           const float w = t.chorusWeight[j];
                           chorusLeft += chorusLanes.gainLeft[j] * reads[2 * v] * w;
                           chorusRight += chorusLanes.gainRight[j] * reads[2 * v + 1] * w;
                       });
}

/** Steps the phases of all lanes, each as wrapPhase steps it. */
template <size_t numLanes>
forcedinline void EnsembleUnit::advancePhases (float* phases, const float* increments) const noexcept
{
    using simd::Floats;
    constexpr size_t width = Floats::size();
    const auto one = Floats::expand (1.0f), two = Floats::expand (2.0f), zero = Floats::expand (0.0f);

    const auto wrapOnce = [one] (Floats stepped)
    { return stepped - (one & Floats::greaterThanOrEqual (stepped, one)); };

    // A step from 0..1 lands in 0..2 and needs no floor, which every step below 1 from a phase
    // stepped so before does; anything else takes the scalar path.
    if (stepsBelowOne)
    {
        for (size_t i = 0; i < numLanes; i += width)
            wrapOnce (Floats::fromRawArray (phases + i) + Floats::fromRawArray (increments + i))
                .copyToRawArray (phases + i);

        return;
    }

    for (size_t i = 0; i < numLanes; i += width)
    {
        const auto stepped = Floats::fromRawArray (phases + i) + Floats::fromRawArray (increments + i);

        if (simd::allSet (Floats::greaterThan (stepped, zero) & Floats::lessThan (stepped, two)))
        {
            wrapOnce (stepped).copyToRawArray (phases + i);
            continue;
        }

        for (size_t k = i; k < i + width; ++k)
            phases[k] = wrapPhase (phases[k] + increments[k]);
    }
}

forcedinline void EnsembleUnit::queueLateReads (float a, float b) noexcept
{
    using simd::Floats;
    const auto& t = terms;
    auto& lanes = lateLanes;
    constexpr size_t width = Floats::size();

    // The samples every voice pushes, side by side, and the phases.
    const auto inA = Floats::expand (a), inB = Floats::expand (b);
    const auto feedbackLeft = Floats::expand (t.lateFeedback * saturatorFeedbackLeft);
    const auto feedbackRight = Floats::expand (t.lateFeedback * saturatorFeedbackRight);

    for (size_t i = 0; i < lateLaneCount; i += width)
    {
        const auto keep = Floats::fromRawArray (lanes.keep.data() + i);
        const auto crossFeed = Floats::fromRawArray (lanes.crossFeed.data() + i);
        clampLanes (keep * inA + crossFeed * inB + feedbackLeft).copyToRawArray (lanes.pushLeft.data() + i);
        clampLanes (keep * inB + crossFeed * inA + feedbackRight).copyToRawArray (lanes.pushRight.data() + i);
    }

    // As above, one not faded in only runs its phases and lines.
    const size_t numSounding = t.numSoundingLate;
    auto& queue = readQueue;
    queue.lateFirst = queue.count;
    int* lineStart = queue.lineStart + queue.count;
    const int stride = lines.lineLength();
    float* delaysMs = queue.delayMs + queue.count;

#if JUCE_USE_SSE_INTRINSICS
    if (straightRun (t.soundingLate.data(), numSounding))
    {
        // As the chorus voices': two to a store, an odd count padded with the next voice.
        const size_t padded = (numSounding + 1) & ~size_t (1);
        const float* sines = lfoValues.sines + LfoValues::firstLateSlot;

        for (size_t v = 0; v < padded; v += 4)
        {
            const __m128 first = _mm_loadu_ps (sines + 2 * v), second = _mm_loadu_ps (sines + 2 * v + 4);
            const __m128 sineA = _mm_shuffle_ps (first, second, _MM_SHUFFLE (2, 0, 2, 0));
            const __m128 sineB = _mm_shuffle_ps (first, second, _MM_SHUFFLE (3, 1, 3, 1));
            const __m128 lfo =
                _mm_sub_ps (_mm_mul_ps (_mm_set1_ps (0.75f), sineA), _mm_mul_ps (_mm_set1_ps (0.25f), sineB));
            const __m128 delayMs = _mm_loadu_ps (t.lateDelayMs.data() + v);
            const __m128 left = _mm_add_ps (_mm_mul_ps (lfo, _mm_set1_ps (t.lateDepthLeft)), delayMs);
            const __m128 right = _mm_sub_ps (delayMs, _mm_mul_ps (lfo, _mm_set1_ps (t.lateDepthRight)));
            storePairs (delaysMs + 2 * v, left, right, padded - v);
        }

        for (size_t v = 0; v < padded; ++v)
        {
            lineStart[2 * v] = (LineBank::lateLines + 2 * (int) v) * stride;
            lineStart[2 * v + 1] = lineStart[2 * v] + stride;
        }

        queue.count += 2 * (int) padded;
        return;
    }
#endif

    for (size_t v = 0; v < numSounding; ++v)
    {
        const size_t k = t.soundingLate[v];
        const float sineA = lfoValues.sines[(size_t) LfoValues::firstLateSlot + 2 * v];
        const float sineB = lfoValues.sines[(size_t) LfoValues::firstLateSlot + 2 * v + 1];
        const float lfo = 0.75f * sineA - 0.25f * sineB;
        const float delayMs = t.lateDelayMs[k];

        lineStart[2 * v] = (LineBank::lateLines + 2 * (int) k) * stride;
        lineStart[2 * v + 1] = lineStart[2 * v] + stride;
        delaysMs[2 * v] = lfo * t.lateDepthLeft + delayMs;
        delaysMs[2 * v + 1] = delayMs - lfo * t.lateDepthRight;
    }

    queue.count += 2 * (int) numSounding;
}

forcedinline void EnsembleUnit::mixLateVoices (float s1, float s2, float& lateLeft, float& lateRight) noexcept
{
    using simd::Floats;
    const auto& t = terms;
    auto& lanes = lateLanes;
    constexpr size_t width = Floats::size();
    const size_t numSounding = t.numSoundingLate;
    const float* reads = readQueue.reads + readQueue.lateFirst;

    // The sounding voices' pans side by side (they are in voice order).
    if (numSounding != 0)
    {
        const auto lfo1 = Floats::expand (s1), lfo2 = Floats::expand (s2);
        const auto panDepth = Floats::expand (t.latePanDepth);

        for (size_t i = 0; i <= t.soundingLate[numSounding - 1]; i += width)
        {
            const auto lfo = lfo1 * Floats::fromRawArray (lanes.oddWeight.data() + i)
                + lfo2 * Floats::fromRawArray (lanes.evenWeight.data() + i);
            const auto pan =
                Floats::min (Floats::max (lfo * panDepth + Floats::fromRawArray (lanes.panOffset.data() + i),
                                          Floats::expand (-0.94f)),
                             Floats::expand (0.94f));
            storePanGains (pan, lanes.gainLeft.data() + i, lanes.gainRight.data() + i);
        }
    }

    for (size_t v = 0; v < numSounding; ++v)
    {
        const size_t k = t.soundingLate[v];
        const float w = t.lateWeight[k];
        lateLeft += lanes.gainLeft[k] * reads[2 * v] * w;
        lateRight += lanes.gainRight[k] * reads[2 * v + 1] * w;
    }
}

forcedinline void EnsembleUnit::queueWobbleReads() noexcept
{
    // At amount 0 they are not heard.
    if (terms.wobbleGain == 0.0f)
        return;

    const auto& t = terms;
    const float z1 = lfoValues.sines[6], z2 = lfoValues.sines[7];
    auto& queue = readQueue;
    queue.wobbleFirst = queue.count;
    int* lineStart = queue.lineStart + queue.count;
    const int stride = lines.lineLength();
    float* delaysMs = queue.delayMs + queue.count;
    storeFour (delaysMs, t.wobbleDepthLeft * z1 + 8.5f, 10.0f - t.wobbleDepthRight * z1, t.wobbleDepthLeft * z2 + 15.0f,
               17.5f - t.wobbleDepthRight * z2);

    // Left and right of pair 1, then of pair 2.
    for (int k = 0; k < 4; ++k)
        lineStart[k] = (LineBank::wobbleLines + k) * stride;

    queue.count += 4;
}

forcedinline void EnsembleUnit::mixWobblePairs (float a, float b, float& wobbleLeft, float& wobbleRight,
                                                float* pushes) const noexcept
{
    const auto& t = terms;

    // Wobble pairs: the raw input, only made finite.
    const float safeA = finiteOr (a, 0.0f);
    const float safeB = finiteOr (b, 0.0f);

    if (t.wobbleGain != 0.0f)
    {
        const float* reads = readQueue.reads + readQueue.wobbleFirst;
        wobbleLeft = 0.5f * (reads[0] + reads[2]) * t.wobbleGain;
        wobbleRight = 0.5f * (reads[1] + reads[3]) * t.wobbleGain;
    }

    pushes[0] = safeA;
    pushes[1] = safeB;
    pushes[2] = safeA;
    pushes[3] = safeB;
}

forcedinline void EnsembleUnit::readQueued() noexcept
{
    auto& queue = readQueue;
    lfoMath.taps (queue.delayMs, queue.count, { samplesPerMs, maxReadSamples, lines.maximumDelay() },
                  { queue.whole, queue.frac, queue.c1, queue.c2, queue.c3, queue.c4 });

    // The reads past the count take whatever lines and taps the padding holds.
    lfoMath.reads (lines.ring(), queue.lineStart, { queue.whole, queue.frac, queue.c1, queue.c2, queue.c3, queue.c4 },
                   queue.reads, queue.count);
}

forcedinline void EnsembleUnit::computeFirstSines() noexcept
{
    const auto& t = terms;
    auto& values = lfoValues;

    // Each feedback pair's two readers, a quarter turn and more apart; then the pan LFOs and the
    // wobble pairs. Four to a store, as the batch loads them.
    const float phase0 = singlePhases.phase[feedbackLanes], phase1 = singlePhases.phase[feedbackLanes + 1];
    storeFour (values.angles, twoPi * phase0, twoPi * wrapPhase (phase0 + 0.25f), twoPi * phase1,
               twoPi * wrapPhase (phase1 + 0.25f + 0.22f));
    storeFour (values.angles + 4, twoPi * singlePhases.phase[panLanes], twoPi * singlePhases.phase[panLanes + 1],
               twoPi * singlePhases.phase[wobbleLanes], twoPi * singlePhases.phase[wobbleLanes + 1]);
    size_t slot = LfoValues::firstLateSlot;

#if JUCE_USE_SSE_INTRINSICS
    // In whole stores, as the batch loads them: the late voices two to a store (an odd count padded
    // with the next voice), the chorus voices four.
    if (straightRun (t.soundingLate.data(), t.numSoundingLate)
        && straightRun (t.soundingChorus.data(), t.numSoundingChorus))
    {
        const size_t paddedLate = (t.numSoundingLate + 1) & ~size_t (1);

        for (size_t v = 0; v < paddedLate; v += 4)
        {
            const __m128 anglesA = _mm_mul_ps (_mm_set1_ps (twoPi), _mm_load_ps (lateLanes.phaseA.data() + v));
            const __m128 anglesB = _mm_mul_ps (_mm_set1_ps (2.0f * twoPi), _mm_load_ps (lateLanes.phaseB.data() + v));
            storePairs (values.angles + slot + 2 * v, anglesA, anglesB, paddedLate - v);
        }

        slot += 2 * paddedLate;
        values.firstChorusSlot = (int) slot;

        for (size_t v = 0; v < t.numSoundingChorus; v += 4)
            _mm_storeu_ps (values.angles + slot + v,
                           _mm_mul_ps (_mm_set1_ps (twoPi), _mm_load_ps (chorusLanes.phaseA.data() + v)));

        slot += t.numSoundingChorus;
        lfoMath.sines (values.angles, values.sines, (int) slot);
        return;
    }
#endif

    for (size_t v = 0; v < t.numSoundingLate; ++v)
    {
        const size_t k = t.soundingLate[v];
        values.angles[slot++] = twoPi * lateLanes.phaseA[k];
        values.angles[slot++] = 2.0f * twoPi * lateLanes.phaseB[k];
    }

    values.firstChorusSlot = (int) slot;

    forSoundingChorus (t, [&] (size_t v, size_t j) { values.angles[slot + v] = twoPi * chorusLanes.phaseA[j]; });
    slot += t.numSoundingChorus;

    lfoMath.sines (values.angles, values.sines, (int) slot);
}

forcedinline void EnsembleUnit::pushAll (const float* otherPushes) noexcept
{
    lines.advance();
    const int stride = lines.lineLength();

    // Each voice's left and right line in turn.
    float* slot = lines.pushSlot (LineBank::chorusLines);

    for (size_t j = 0; j < chorusVoices.size(); ++j, slot += 2 * stride)
    {
        slot[0] = chorusLanes.pushLeft[j];
        slot[stride] = chorusLanes.pushRight[j];
    }

    slot = lines.pushSlot (LineBank::lateLines);

    for (size_t k = 0; k < numLateVoices; ++k, slot += 2 * stride)
    {
        slot[0] = lateLanes.pushLeft[k];
        slot[stride] = lateLanes.pushRight[k];
    }

    slot = lines.pushSlot (LineBank::feedbackLines);

    for (int line = LineBank::feedbackLines; line < LineBank::numLines; ++line, slot += stride)
        *slot = otherPushes[line - LineBank::feedbackLines];
}

void EnsembleUnit::processSample (float a, float b, float* leftOut, float* rightOut) noexcept
{
    processOne (a, b, leftOut, rightOut);
}

void EnsembleUnit::processBlock (float* left, float* right, const float* mixValues, const float* amountTargets,
                                 int numSamples) noexcept
{
    if (wideBlocks)
    {
        processBlockWide (left, right, mixValues, amountTargets, numSamples);
        return;
    }

    processSamples (left, right, mixValues, amountTargets, numSamples);
}

#if JUCE_USE_SSE_INTRINSICS && defined(__GNUC__) && ! defined(__AVX__)
__attribute__ ((target ("avx")))
#endif
void EnsembleUnit::processBlockWide (float* left, float* right, const float* mixValues, const float* amountTargets,
                                     int numSamples) noexcept
{
    processSamples (left, right, mixValues, amountTargets, numSamples);
}

forcedinline void EnsembleUnit::processSamples (float* left, float* right, const float* mixValues,
                                                const float* amountTargets, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        mix.setCurrentAndTargetValue (mixValues[i]);
        amount.setTargetValue (amountTargets[i]);
        processOne (left[i], right[i], left + i, right + i);
    }
}

forcedinline void EnsembleUnit::processOne (float a, float b, float* leftOut, float* rightOut) noexcept
{
    if (! prepared)
    {
        *leftOut = a;
        *rightOut = b;
        return;
    }

    const float wetMix = c01 (mix.getNextValue());
    const float m = c01 (amount.getNextValue());

    if (m != terms.amount)
        updateAmountTerms (m);

    const auto& t = terms;

    refreshPitchRatios (m);

    // The feedback pairs', pan LFOs' and wobble pairs' phases, side by side, and the voices' phases
    // that do not follow the pans; then their sines.
    advancePhases<singlePhaseLaneCount> (singlePhases.phase.data(), singlePhases.increment.data());
    advancePhases<lateLaneCount> (lateLanes.phaseA.data(), lateLanes.incrementA.data());
    advancePhases<lateLaneCount> (lateLanes.phaseB.data(), lateLanes.incrementB.data());
    advancePhases<chorusLaneCount> (chorusLanes.phaseA.data(), chorusLanes.incrementA.data());
    computeFirstSines();

    // What the feedback pairs, the wobble pairs and the diffusers push, in line order.
    float pushes[LineBank::numLines - LineBank::feedbackLines];

    // Shared pan LFOs.
    const float s1 = lfoValues.sines[4], s2 = lfoValues.sines[5];

    // Every read of the sample, but the diffusers', at once: its delays, then its taps in one
    // batch, then the reads, then what each part makes of them.
    queueFeedbackReads();
    queueChorusReads (a, b, s1, s2);
    queueLateReads (a, b);
    queueWobbleReads();
    readQueued();

    float pairLeft = 0.0f, pairRight = 0.0f;
    mixFeedbackPairs (a, b, pairLeft, pairRight, pushes);

    float chorusLeft = 0.0f, chorusRight = 0.0f;
    mixChorusVoices (chorusLeft, chorusRight);

    float lateLeft = 0.0f, lateRight = 0.0f;
    mixLateVoices (s1, s2, lateLeft, lateRight);

    lateSumLeft += (lateLeft - lateSumLeft) * t.lateSmoothing;
    lateSumRight += (lateRight - lateSumRight) * t.lateSmoothing;

    float wobbleLeft = 0.0f, wobbleRight = 0.0f;
    mixWobblePairs (a, b, wobbleLeft, wobbleRight, pushes + (LineBank::wobbleLines - LineBank::feedbackLines));

    // Combine.
    const float xLeft = wobbleLeft + t.lateGain * lateSumLeft + chorusLeft * t.chorusNorm;
    const float xRight = wobbleRight + t.lateGain * lateSumRight + chorusRight * t.chorusNorm;

    // DC blocker.
    const float yLeft = (float) ((xLeft + dcLastOutputLeft - dcLastInputLeft) * dcCoefficient);
    const float yRight = (float) ((xRight + dcLastOutputRight - dcLastInputRight) * dcCoefficient);
    dcLastInputLeft = finiteOr (xLeft, 0.0f);
    dcLastInputRight = finiteOr (xRight, 0.0f);
    dcLastOutputLeft = finiteOr (yLeft, 0.0f);
    dcLastOutputRight = finiteOr (yRight, 0.0f);

    // Diffusion.
    float* allpassPushes = pushes + (LineBank::allpassLines - LineBank::feedbackLines);
    const float* delayed = readQueue.reads; // the diffusers' lines, read with the others
    const float d1 = allpassStep (delayed[0], yLeft, t.allpassGain[0], allpassPushes[0]);
    const float d3 = allpassStep (delayed[2], d1, t.allpassGain[2], allpassPushes[2]);
    const float d2 = allpassStep (delayed[1], yRight, t.allpassGain[1], allpassPushes[1]);
    const float d4 = allpassStep (delayed[3], d2, t.allpassGain[3], allpassPushes[3]);
    pushAll (pushes);

    // Saturation; below the first stage it adds nothing, so the shaper is skipped. tanhOfSample keeps
    // within 2 ulp of std::tanh, which moves the output by less than -115 dBFS even through the feedback.
    const float uLeft = yLeft + (d3 - yLeft) * t.diffusion;
    const float uRight = yRight + (d4 - yRight) * t.diffusion;
    float satLeft = uLeft, satRight = uRight;

    if (t.saturation != 0.0f)
    {
        satLeft = uLeft + (ensemble::tanhOfSample (t.drive * uLeft) * t.saturationNorm - uLeft) * t.saturation;
        satRight = uRight + (ensemble::tanhOfSample (t.drive * uRight) * t.saturationNorm - uRight) * t.saturation;
    }

    // The saturated feedback; once it has died away, tanh (0) needs no call.
    const float feedbackLeft = t.lateFeedback * satLeft + 0.74f * saturatorFeedbackLeft;
    const float feedbackRight = t.lateFeedback * satRight + 0.74f * saturatorFeedbackRight;
    saturatorFeedbackLeft =
        finiteOr (feedbackLeft != 0.0f ? ensemble::tanhOfSample (feedbackLeft) : feedbackLeft, 0.0f);
    saturatorFeedbackRight =
        finiteOr (feedbackRight != 0.0f ? ensemble::tanhOfSample (feedbackRight) : feedbackRight, 0.0f);

    *leftOut = clampSample (a + wetMix * (t.outGain * satLeft + pairGain * pairLeft));
    *rightOut = clampSample (b + wetMix * (t.outGain * satRight + pairGain * pairRight));
}
} // namespace zel
