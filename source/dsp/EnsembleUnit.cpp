#include "dsp/EnsembleUnit.h"

#include "dsp/DspMath.h"
#include "dsp/EnsembleTables.h"
#include "dsp/EnsembleUnitTanh.h"
#include "dsp/LfoMath.h"
#include "dsp/SimdSine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <type_traits>

// Marks a lambda to be inlined at every call, as forcedinline a function (MSVC decides for itself).
#if defined(__GNUC__)
#define ZEL_INLINED_LAMBDA __attribute__ ((always_inline))
#else
#define ZEL_INLINED_LAMBDA
#endif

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

#if JUCE_USE_SSE_INTRINSICS
/** clampSample in every lane: limited to +-8, a NaN or an infinity becomes 0. */
forcedinline __m128 clampSampleLanes (__m128 x) noexcept
{
    const __m128 limited = _mm_min_ps (_mm_max_ps (x, _mm_set1_ps (-8.0f)), _mm_set1_ps (8.0f));
    const __m128 finite =
        _mm_cmple_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), x), _mm_set1_ps (std::numeric_limits<float>::max()));
    return _mm_and_ps (limited, finite);
}
#endif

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

/** Calls body (v, j) for each of the count sounding voices v, j being the voice's index. The voices
    fade in in order, so the sounding ones are nearly always the first few (inOrder); the loop then
    indexes them straight, which the compiler can run side by side. */
template <typename Body>
forcedinline void forSounding (const size_t* sounding, size_t count, bool inOrder, Body&& body) noexcept
{
    if (inOrder)
    {
        for (size_t v = 0; v < count; ++v)
            body (v, v);
    }
    else
    {
        for (size_t v = 0; v < count; ++v)
            body (v, sounding[v]);
    }
}

/** forSounding over the sounding chorus voices. */
template <typename Terms, typename Body> forcedinline void forSoundingChorus (const Terms& t, Body&& body) noexcept
{
    forSounding (t.soundingChorus.data(), t.numSoundingChorus, t.chorusInOrder, body);
}

/** Each of count voices' gain times read times weight, left and right, in voice order into
    productsLeft and productsRight; the reads are interleaved left and right. Worked out four voices
    at a time: the gains, weights and products hold count rounded up to four, the reads twice that. */
forcedinline void voiceProductsInOrder (const float* gainLeft, const float* gainRight, const float* weights,
                                        const float* reads, size_t count, float* productsLeft,
                                        float* productsRight) noexcept
{
#if JUCE_USE_SSE_INTRINSICS
    for (size_t v = 0; v < count; v += 4)
    {
        const __m128 first = _mm_loadu_ps (reads + 2 * v), second = _mm_loadu_ps (reads + 2 * v + 4);
        const __m128 w = _mm_loadu_ps (weights + v);
        const __m128 readsLeft = _mm_shuffle_ps (first, second, _MM_SHUFFLE (2, 0, 2, 0));
        const __m128 readsRight = _mm_shuffle_ps (first, second, _MM_SHUFFLE (3, 1, 3, 1));
        _mm_store_ps (productsLeft + v, _mm_mul_ps (_mm_mul_ps (_mm_loadu_ps (gainLeft + v), readsLeft), w));
        _mm_store_ps (productsRight + v, _mm_mul_ps (_mm_mul_ps (_mm_loadu_ps (gainRight + v), readsRight), w));
    }
#else
    for (size_t v = 0; v < count; ++v)
    {
        productsLeft[v] = gainLeft[v] * reads[2 * v] * weights[v];
        productsRight[v] = gainRight[v] * reads[2 * v + 1] * weights[v];
    }
#endif
}

#if JUCE_USE_SSE_INTRINSICS
/** The sums of count voices' products, from 0 in voice order, of four samples side by side: rows
    holds each sample's products, rowLength apart, count rounded up to four of them. */
forcedinline __m128 voiceSumsOfFour (const float* rows, size_t rowLength, size_t count) noexcept
{
    __m128 sums = _mm_setzero_ps();

    for (size_t v = 0; v < count; v += 4)
    {
        __m128 voice0 = _mm_load_ps (rows + v), voice1 = _mm_load_ps (rows + rowLength + v),
               voice2 = _mm_load_ps (rows + 2 * rowLength + v), voice3 = _mm_load_ps (rows + 3 * rowLength + v);
        _MM_TRANSPOSE4_PS (voice0, voice1, voice2, voice3);
        sums = _mm_add_ps (sums, voice0);

        if (v + 1 < count)
            sums = _mm_add_ps (sums, voice1);

        if (v + 2 < count)
            sums = _mm_add_ps (sums, voice2);

        if (v + 3 < count)
            sums = _mm_add_ps (sums, voice3);
    }

    return sums;
}
#endif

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

#if JUCE_USE_SSE_INTRINSICS
/** storePanGains of the first two lanes alone, left and right side by side in one square root: the
    divider, which square roots share, is the scarce unit here. */
forcedinline void storeTwoPanGains (__m128 pan, float* leftGains, float* rightGains) noexcept
{
    const __m128 one = _mm_set1_ps (1.0f), half = _mm_set1_ps (0.5f);
    const __m128 leftSquare = _mm_mul_ps (_mm_sub_ps (one, pan), half);
    const __m128 rightSquare = _mm_mul_ps (_mm_add_ps (one, pan), half);
    const __m128 gains = _mm_sqrt_ps (_mm_movelh_ps (leftSquare, rightSquare));
    _mm_storel_pi (reinterpret_cast<__m64*> (leftGains), gains);
    _mm_storeh_pi (reinterpret_cast<__m64*> (rightGains), gains);
}
#endif

#if JUCE_USE_SSE_INTRINSICS && defined(ZEL_AVX512_AVAILABLE)
/** clampLanes in sixteen lanes: limited to +-8, a NaN becomes 0. */
ZEL_AVX512_TARGET forcedinline __m512 clampSixteen (__m512 x) noexcept
{
    const __m512 limited = _mm512_min_ps (_mm512_max_ps (x, _mm512_set1_ps (-8.0f)), _mm512_set1_ps (8.0f));
    return _mm512_maskz_mov_ps (_mm512_cmp_ps_mask (x, x, _CMP_EQ_OQ), limited);
}

/** _mm512_permutexvar_ps: lane i takes lane indices[i] of x. */
ZEL_AVX512_TARGET forcedinline __m512 turnSixteen (__m512i indices, __m512 x) noexcept
{
    // The masked form, whose header does not leave a lane undefined (GCC warns of that one).
    return _mm512_maskz_permutexvar_ps ((__mmask16) 0xffff, indices, x);
}

/** Four floats from `from`, the last first (as the ring runs), in every 128-bit lane. */
ZEL_AVX512_TARGET forcedinline __m512 reversedInEvery (const float* from) noexcept
{
    const __m128 four = _mm_loadu_ps (from);
    return _mm512_broadcast_f32x4 (_mm_shuffle_ps (four, four, _MM_SHUFFLE (0, 1, 2, 3)));
}

/** Each of four lanes' value from `from` in all four lanes of its own 128-bit lane. */
ZEL_AVX512_TARGET forcedinline __m512 spreadFour (const float* from) noexcept
{
    const __m512i spread = _mm512_setr_epi32 (0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
    return turnSixteen (spread, _mm512_zextps128_ps512 (_mm_loadu_ps (from)));
}

/** Stores the 128-bit lanes of left and right, each one voice's four samples, into the first
    numVoices (2 or 4) voices' left and right lines from `run` on, the lines lineLength apart. */
ZEL_AVX512_TARGET forcedinline void storeVoiceRuns (float* run, size_t lineLength, __m512 left, __m512 right,
                                                    size_t numVoices) noexcept
{
    _mm_storeu_ps (run, _mm512_castps512_ps128 (left));
    _mm_storeu_ps (run + lineLength, _mm512_castps512_ps128 (right));
    _mm_storeu_ps (run + 2 * lineLength, _mm512_extractf32x4_ps (left, 1));
    _mm_storeu_ps (run + 3 * lineLength, _mm512_extractf32x4_ps (right, 1));

    if (numVoices > 2)
    {
        _mm_storeu_ps (run + 4 * lineLength, _mm512_extractf32x4_ps (left, 2));
        _mm_storeu_ps (run + 5 * lineLength, _mm512_extractf32x4_ps (right, 2));
        _mm_storeu_ps (run + 6 * lineLength, _mm512_extractf32x4_ps (left, 3));
        _mm_storeu_ps (run + 7 * lineLength, _mm512_extractf32x4_ps (right, 3));
    }
}
#endif
} // namespace

EnsembleUnit::EnsembleUnit()
{
    lines.setMaximumDelayInSamples (lineLengthBeforePrepare);
}

EnsembleUnit::LaneWidth EnsembleUnit::widestLaneWidth() noexcept
{
    if (! laneBatch::hasFourLanes())
        return LaneWidth::sse2;

    return laneBatch::hasEightLanes() ? LaneWidth::avx512 : LaneWidth::avx;
}

void EnsembleUnit::prepare (double newSampleRate, LaneWidth lanes)
{
    const auto widest = widestLaneWidth();

    if ((int) lanes > (int) widest)
        lanes = widest;

    lfoMath = lanes == LaneWidth::avx512 ? laneBatch::avx512() : lanes == LaneWidth::avx ? laneBatch::avx() : laneBatch::narrow();
    wideBlocks = lanes != LaneWidth::sse2;
    widestBlocks = lanes == LaneWidth::avx512;

    sampleRate = newSampleRate > 1.0 ? newSampleRate : 1.0;
    inverseRate = (float) (1.0 / sampleRate);
    samplesPerMs = (float) (sampleRate * 0.001);
    maxReadSamples = (float) std::max (1.0, 0.149 * sampleRate);

    lines.setMaximumDelayInSamples (std::max (lineLengthBeforePrepare, (int) std::ceil (0.15 * sampleRate)));

    // The reads' lines follow the line length: updateLayout fills them afresh on the first sample.
    readQueue.linesStride = -1;

    // A chunk runs its reads before its samples' pushes, so it must be shorter than the shortest
    // delay of a line pushed from the mix (the diffusers' 6 ms) less the reads' four points; the
    // late voices' lines reach back at least 7.6 ms and the feedback pairs' 11.7 ms.
    chunkLength = std::clamp ((int) std::floor (0.006 * sampleRate) - 4, 1, maxChunk);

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
    lines.reset();
    refreshCountdown = 0;
    singlePhases.phase[panLanes] = 0.19f;
    singlePhases.phase[panLanes + 1] = 0.61f;
    lateSumLeft = lateSumRight = 0.0f;
    saturatorFeedbackLeft = saturatorFeedbackRight = 0.0f;
    dcLastInputLeft = dcLastInputRight = 0.0f;
    dcLastOutputLeft = dcLastOutputRight = 0.0f;
}

forcedinline float EnsembleUnit::allpassStep (float delayed, float input, float g, float& push) noexcept
{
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
    t.chorusInOrder = straightRun (t.soundingChorus.data(), t.numSoundingChorus);

    // Late voices' fades.
    t.numSoundingLate = 0;

    for (size_t k = 0; k < numLateVoices; ++k)
    {
        const float fade = smoothstep (c01 ((m - (0.095f * (float) k + 0.26f)) / 0.16f));
        t.lateWeight[k] = ensemble::lateVoiceTable[k].weight * fade;

        if (t.lateWeight[k] != 0.0f)
            t.soundingLate[t.numSoundingLate++] = k;
    }

    t.lateInOrder = straightRun (t.soundingLate.data(), t.numSoundingLate);

    // Wobble pairs.
    t.wobbleDepthLeft = 2.4f * m + 0.8f;
    t.wobbleDepthRight = 2.1f * m + 0.7f;
    t.wobbleGain = (0.34f * stage1 + 0.24f + 0.42f * stage3) * m;

    // The level falls by 3.6 dB as the amount rises.
    t.outGain = ensembleMakeupGain * gainFromDb (-3.6f * m);

    updateLayout();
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

    for (auto& gain : t.allpassGain)
        gain = std::clamp (gain, 0.0f, 0.7f); // kept stable
    t.drive = 0.26f * stage1 + 1.0f + 0.72f * stage3;
    t.diffusion = (0.28f * stage3 + 0.46f) * stage2;
    t.saturation = 0.12f * stage1 + 0.26f * stage3;
    t.saturationNorm = 1.0f / std::max (0.96f * t.drive, 1.0f);
}

void EnsembleUnit::updateLayout() noexcept
{
    const auto& t = terms;
    auto& queue = readQueue;
    auto& values = lfoValues;
    const int stride = lines.lineLength();
    const bool wobbleHeard = t.wobbleGain != 0.0f;

    // While the amount ramps this runs every sample; the voices in order, as they nearly always
    // are, the layout follows from how many sound.
    const bool inOrder = t.chorusInOrder && t.lateInOrder;

    if (inOrder && queue.layoutInOrder && stride == queue.linesStride && wobbleHeard == queue.layoutWobble
        && t.numSoundingChorus == queue.layoutChorus && t.numSoundingLate == queue.layoutLate)
        return;

    queue.layoutInOrder = inOrder;
    queue.layoutWobble = wobbleHeard;
    queue.layoutChorus = t.numSoundingChorus;
    queue.layoutLate = t.numSoundingLate;

    // The batches' whole stores need the sounding voices in a straight run (see straightRun).
    bool straightChorus = false, straightLate = false;
#if JUCE_USE_SSE_INTRINSICS
    straightChorus = t.chorusInOrder;
    straightLate = t.lateInOrder;
#endif

    // An odd straight run is padded with the next voice, whose values are left.
    const size_t chorusReads = straightChorus ? (t.numSoundingChorus + 1) & ~size_t (1) : t.numSoundingChorus;
    const size_t lateReads = straightLate ? (t.numSoundingLate + 1) & ~size_t (1) : t.numSoundingLate;

    values.firstChorusSlot =
        LfoValues::firstLateSlot + 2 * (int) (straightChorus && straightLate ? lateReads : t.numSoundingLate);
    // The samples' values follow each other without padding: a whole store past a sample's end
    // lands on the next sample's share, which that sample writes afterwards.
    values.firstStride = values.firstChorusSlot + (int) t.numSoundingChorus;
    values.secondStride = (int) t.numSoundingChorus;

    // One sample's lines but the diffusers', in the order of its reads.
    std::array<int, ReadQueue::mostPerSample> pattern {};
    int count = 0;

    for (int i = 0; i < 4; ++i)
        pattern[(size_t) count++] = (LineBank::feedbackLines + i) * stride;

    queue.chorusFirst = count;

    for (size_t v = 0; v < chorusReads; ++v)
    {
        const int j = (int) (straightChorus ? v : t.soundingChorus[v]);
        pattern[(size_t) count++] = (LineBank::chorusLines + 2 * j) * stride;
        pattern[(size_t) count++] = (LineBank::chorusLines + 2 * j + 1) * stride;
    }

    queue.lateFirst = count;

    for (size_t v = 0; v < lateReads; ++v)
    {
        const int k = (int) (straightLate ? v : t.soundingLate[v]);
        pattern[(size_t) count++] = (LineBank::lateLines + 2 * k) * stride;
        pattern[(size_t) count++] = (LineBank::lateLines + 2 * k + 1) * stride;
    }

    queue.wobbleFirst = count;

    // At amount 0 the wobble pairs are not heard.
    if (wobbleHeard)
        for (int i = 0; i < 4; ++i)
            pattern[(size_t) count++] = (LineBank::wobbleLines + i) * stride;

    if (stride != queue.linesStride)
    {
        // The diffusers' reads, whose taps follow the rate alone.
        const float allpassDelaysMs[] = { 6.0f, 8.0f, 11.5f, 15.0f };

        for (int k = 0, at = 0; k < maxChunk; ++k, at += ReadQueue::allpassReads)
            for (int i = 0; i < ReadQueue::allpassReads; ++i)
            {
                queue.lineStart[at + i] = (LineBank::allpassLines + i) * stride;
                queue.delayMs[at + i] = allpassDelaysMs[i];
                queue.sampleOf[at + i] = k;
            }

        lfoMath.taps (queue.delayMs, queue.sampleOf, ReadQueue::othersFirst,
                      { samplesPerMs, maxReadSamples, lines.maximumDelay() },
                      { queue.whole, queue.frac, queue.c1, queue.c2, queue.c3, queue.c4 });
    }
    else if (count == queue.count && pattern == queue.pattern)
    {
        return;
    }

    queue.count = count;
    queue.linesStride = stride;
    queue.pattern = pattern;

    // The other reads' lines, filled in for as many samples as a chunk takes.
    queue.filledSamples = 0;
    fillReadLines (1);
}

void EnsembleUnit::fillReadLines (int numSamples) noexcept
{
    auto& queue = readQueue;

    if (numSamples <= queue.filledSamples)
        return;

    int at = queue.othersOf (queue.filledSamples);

    for (int k = queue.filledSamples; k < numSamples; ++k, at += queue.count)
    {
        std::copy_n (queue.pattern.begin(), queue.count, queue.lineStart + at);
        std::fill_n (queue.sampleOf + at, queue.count, k);
    }

    // The padding past them reads line 0.
    std::fill_n (queue.lineStart + at, laneBatch::readPadding, 0);
    std::fill_n (queue.sampleOf + at, laneBatch::readPadding, 0);
    queue.filledSamples = numSamples;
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

template <bool allSounding> forcedinline void EnsembleUnit::storeFirstAngles (int k) noexcept
{
    const auto& t = terms;
    auto& values = lfoValues;
    float* angles = values.firstAngles (k);

    // Each feedback pair's two readers, a quarter turn and more apart; then the pan LFOs and the
    // wobble pairs. Four to a store, as the batch loads them.
    const float phase0 = singlePhases.phase[feedbackLanes], phase1 = singlePhases.phase[feedbackLanes + 1];
    storeFour (angles, twoPi * phase0, twoPi * wrapPhase (phase0 + 0.25f), twoPi * phase1,
               twoPi * wrapPhase (phase1 + 0.25f + 0.22f));
    size_t slot = LfoValues::firstLateSlot;

#if JUCE_USE_SSE_INTRINSICS
    // The pan and wobble phases straddle advancePhases' two stores: loaded as they were stored, the
    // loads need not wait for the stores to reach the cache.
    const __m128 lowPhases = _mm_load_ps (singlePhases.phase.data());
    const __m128 highPhases = _mm_load_ps (singlePhases.phase.data() + 4);
    _mm_storeu_ps (angles + 4,
                   _mm_mul_ps (_mm_set1_ps (twoPi), _mm_shuffle_ps (lowPhases, highPhases, _MM_SHUFFLE (1, 0, 3, 2))));
#else
    storeFour (angles + 4, twoPi * singlePhases.phase[panLanes], twoPi * singlePhases.phase[panLanes + 1],
               twoPi * singlePhases.phase[wobbleLanes], twoPi * singlePhases.phase[wobbleLanes + 1]);
#endif

#if JUCE_USE_SSE_INTRINSICS
    // In whole stores, as the batch loads them: the late voices two to a store (an odd count padded
    // with the next voice), the chorus voices four.
    if (lateInOrder<allSounding>() && chorusInOrder<allSounding>())
    {
        const size_t paddedLate = (numSoundingLate<allSounding>() + 1) & ~size_t (1);

        for (size_t v = 0; v < paddedLate; v += 4)
        {
            const __m128 anglesA = _mm_mul_ps (_mm_set1_ps (twoPi), _mm_load_ps (lateLanes.phaseA.data() + v));
            const __m128 anglesB = _mm_mul_ps (_mm_set1_ps (2.0f * twoPi), _mm_load_ps (lateLanes.phaseB.data() + v));
            storePairs (angles + slot + 2 * v, anglesA, anglesB, paddedLate - v);
        }

        slot += 2 * paddedLate;

        for (size_t v = 0; v < numSoundingChorus<allSounding>(); v += 4)
            _mm_storeu_ps (angles + slot + v,
                           _mm_mul_ps (_mm_set1_ps (twoPi), _mm_load_ps (chorusLanes.phaseA.data() + v)));

        return;
    }
#endif

    for (size_t v = 0; v < numSoundingLate<allSounding>(); ++v)
    {
        const size_t voice = t.soundingLate[v];
        angles[slot++] = twoPi * lateLanes.phaseA[voice];
        angles[slot++] = 2.0f * twoPi * lateLanes.phaseB[voice];
    }

    forSoundingChorus (t, [&] (size_t v, size_t j) { angles[slot + v] = twoPi * chorusLanes.phaseA[j]; });
}

void EnsembleUnit::arrangePhaseRows (size_t paddedLate, size_t numChorus) noexcept
{
    auto& rows = phaseRows;
    constexpr int lateA = 8, lateB = 16, chorusA = 24; // where each kind of phase is numbered from
    std::array<bool, PhaseRows::numPhases> placed {};
    int lane = 0;

    const auto place = [&] (int phase, float scale)
    {
        if (lane < PhaseRows::mostAngles)
            rows.scale[(size_t) lane] = scale;

        rows.phaseOf[(size_t) lane++] = phase;
        placed[(size_t) phase] = true;
    };

    // As stepFirstPhases stores them: the feedback pairs' readers, the pan LFOs and the wobble
    // pairs, the late voices' A and B two to a store, the chorus voices' A four to a store.
    for (const int phase : { 0, 0, 1, 1, 2, 3, 4, 5 })
        place (phase, twoPi);

    for (int v = 0; v < (int) paddedLate; ++v)
    {
        place (lateA + v, twoPi);
        place (lateB + v, 2.0f * twoPi);
    }

    for (int j = 0; j < (int) ((numChorus + 3) & ~size_t (3)); ++j)
        place (chorusA + j, twoPi);

    rows.numAngles = lane;

    for (int phase = 0; phase < PhaseRows::numPhases; ++phase)
        if (! placed[(size_t) phase])
            place (phase, 0.0f);

    // 36 phases and two copies fill 38 lanes: the first two registers and the third's lower half,
    // which steps 8 lanes. The lanes past them hold a padding phase, stepped by 0.
    jassert (rows.numAngles <= PhaseRows::mostAngles && lane <= PhaseRows::mostAngles + 8);

    while (lane < PhaseRows::numLanes)
        rows.phaseOf[(size_t) lane++] = singlePhaseLaneCount - 1;

    rows.laneOf.fill (0);

    for (lane = PhaseRows::numLanes - 1; lane >= 0; --lane)
        rows.laneOf[(size_t) rows.phaseOf[(size_t) lane]] = lane;

    rows.paddedLate = paddedLate;
    rows.numChorus = numChorus;
}

#if JUCE_USE_SSE_INTRINSICS && defined(ZEL_AVX512_AVAILABLE)
namespace
{
/** Lane i takes lane indices[i] (0..47) of low, middle and high one after another. */
ZEL_AVX512_TARGET forcedinline __m512 pickOfThree (const int* indices, __m512 low, __m512 middle, __m512 high) noexcept
{
    const __m512i at = _mm512_loadu_si512 (indices);
    const __m512 fromFirstTwo = _mm512_permutex2var_ps (low, at, middle);
    return _mm512_mask_permutexvar_ps (fromFirstTwo, _mm512_cmpge_epi32_mask (at, _mm512_set1_epi32 (32)), at, high);
}

/** advancePhases' wrap of phases stepped from 0..1 by steps below 1, so into 0..2: the stepped phase
    less one where that is not negative. Of a phase and itself less one, the one that is not
    negative is the smaller as an unsigned integer (a sign bit makes it the larger), so one minimum
    picks it, rather than a comparison that the next step would wait for too. */
template <typename Floats> ZEL_AVX512_TARGET forcedinline Floats wrapSteps (Floats stepped, Floats one) noexcept
{
    if constexpr (sizeof (Floats) == 64)
        return _mm512_castsi512_ps (
            _mm512_min_epu32 (_mm512_castps_si512 (stepped), _mm512_castps_si512 (_mm512_sub_ps (stepped, one))));
    else
        return _mm256_castsi256_ps (
            _mm256_min_epu32 (_mm256_castps_si256 (stepped), _mm256_castps_si256 (_mm256_sub_ps (stepped, one))));
}

/** Eight lanes of each of a and b one after the other. */
ZEL_AVX512_TARGET forcedinline __m512 joinEights (const float* a, const float* b) noexcept
{
    return _mm512_insertf32x8 (_mm512_maskz_loadu_ps (0xff, a), _mm256_loadu_ps (b), 1);
}
} // namespace

template <bool allSounding> ZEL_AVX512_TARGET void EnsembleUnit::stepFirstPhasesVex512 (int numSamples) noexcept
{
    static_assert (singlePhaseLaneCount == 8 && lateLaneCount == 8 && chorusLaneCount == 12);
    const size_t paddedLate = (numSoundingLate<allSounding>() + 1) & ~size_t (1);
    const size_t numChorus = numSoundingChorus<allSounding>();

    if (phaseRows.paddedLate != paddedLate || phaseRows.numChorus != numChorus)
        arrangePhaseRows (paddedLate, numChorus);

    const auto& rows = phaseRows;

    // The phases and their steps in their numbering's order, then in the rows' lanes.
    const auto inRows = [&] (const float* single, const float* lateA, const float* lateB, const float* chorus,
                             __m512& first, __m512& second, __m256& rest) ZEL_AVX512_TARGET
    {
        const __m512 low = joinEights (single, lateA), middle = joinEights (lateB, chorus);
        const __m512 high = _mm512_zextps128_ps512 (_mm_loadu_ps (chorus + 8));
        first = pickOfThree (rows.phaseOf.data(), low, middle, high);
        second = pickOfThree (rows.phaseOf.data() + 16, low, middle, high);
        alignas (64) float restLanes[16];
        _mm512_store_ps (restLanes, pickOfThree (rows.phaseOf.data() + 32, low, middle, high));
        rest = _mm256_load_ps (restLanes);
    };

    __m512 phases0, phases1, increments0, increments1;
    __m256 phases2, increments2;
    inRows (singlePhases.phase.data(), lateLanes.phaseA.data(), lateLanes.phaseB.data(), chorusLanes.phaseA.data(),
            phases0, phases1, phases2);
    inRows (singlePhases.increment.data(), lateLanes.incrementA.data(), lateLanes.incrementB.data(),
            chorusLanes.incrementA.data(), increments0, increments1, increments2);

    const __m256 ones = _mm256_set1_ps (1.0f);
    const __m512 one = _mm512_set1_ps (1.0f), quarter = _mm512_set1_ps (0.25f), apart = _mm512_set1_ps (0.22f);
    const __m512 scale0 = _mm512_loadu_ps (rows.scale.data()), scale1 = _mm512_loadu_ps (rows.scale.data() + 16);
    const auto storeMask = [&] (int from) ZEL_AVX512_TARGET
    { return (__mmask16) ((1u << std::clamp (rows.numAngles - from, 0, 16)) - 1u); };
    const __mmask16 store0 = storeMask (0), store1 = storeMask (16);

    // Every voice sounding, a sample's angles fill both stores (the masked stores take longer).
    const auto run = [&] (auto wholeRows) ZEL_AVX512_TARGET ZEL_INLINED_LAMBDA
    {
        for (int k = 0; k < numSamples; ++k)
        {
            phases0 = wrapSteps (_mm512_add_ps (phases0, increments0), one);
            phases1 = wrapSteps (_mm512_add_ps (phases1, increments1), one);
            phases2 = wrapSteps (_mm256_add_ps (phases2, increments2), ones);

            // The feedback pairs' readers in lanes 1 and 3, (phase0 + 0.25, phase1 + 0.25 + 0.22), the
            // sums wrapped as wrapPhase wraps them: the phases lie in 0..1, so the sums in 0..2.
            __m512 readers = _mm512_mask_add_ps (phases0, 0xa, phases0, quarter);
            readers = _mm512_mask_add_ps (readers, 0x8, readers, apart);
            readers =
                _mm512_mask_sub_ps (readers, _mm512_mask_cmp_ps_mask (0xa, readers, one, _CMP_GE_OS), readers, one);

            float* angles = lfoValues.firstAngles (k);

            if constexpr (decltype (wholeRows)::value)
            {
                _mm512_storeu_ps (angles, _mm512_mul_ps (scale0, readers));
                _mm512_storeu_ps (angles + 16, _mm512_mul_ps (scale1, phases1));
            }
            else
            {
                _mm512_mask_storeu_ps (angles, store0, _mm512_mul_ps (scale0, readers));
                _mm512_mask_storeu_ps (angles + 16, store1, _mm512_mul_ps (scale1, phases1));
            }
        }
    };

    if (rows.numAngles == PhaseRows::mostAngles)
        run (std::true_type {});
    else
        run (std::false_type {});

    // Back in their numbering's order.
    const __m512 rest = _mm512_insertf32x8 (_mm512_setzero_ps(), phases2, 0);
    alignas (64) float numbered[PhaseRows::numLanes];
    _mm512_store_ps (numbered, pickOfThree (rows.laneOf.data(), phases0, phases1, rest));
    _mm512_store_ps (numbered + 16, pickOfThree (rows.laneOf.data() + 16, phases0, phases1, rest));
    _mm512_store_ps (numbered + 32, pickOfThree (rows.laneOf.data() + 32, phases0, phases1, rest));
    _mm256_store_ps (singlePhases.phase.data(), _mm256_load_ps (numbered));
    _mm256_store_ps (lateLanes.phaseA.data(), _mm256_load_ps (numbered + 8));
    _mm256_store_ps (lateLanes.phaseB.data(), _mm256_load_ps (numbered + 16));
    _mm256_store_ps (chorusLanes.phaseA.data(), _mm256_load_ps (numbered + 24));
    _mm_store_ps (chorusLanes.phaseA.data() + 8, _mm_load_ps (numbered + 32));
}
#endif

template <bool allSounding> forcedinline void EnsembleUnit::stepFirstPhases (int numSamples) noexcept
{
#if JUCE_USE_SSE_INTRINSICS
    // As advancePhases and storeFirstAngles sample after sample, with the phases held in registers:
    // each sample steps what the one before has just stepped, and loading it would wait for the store.
    if (stepsBelowOne && lateInOrder<allSounding>() && chorusInOrder<allSounding>())
    {
#ifdef ZEL_AVX512_AVAILABLE
        if (widestBlocks)
        {
            stepFirstPhasesVex512<allSounding> (numSamples);
            return;
        }
#endif

        static_assert (singlePhaseLaneCount == 8 && lateLaneCount == 8 && chorusLaneCount == 12);
        const __m128 one = _mm_set1_ps (1.0f), angle = _mm_set1_ps (twoPi), twiceAngle = _mm_set1_ps (2.0f * twoPi);
        const auto step = [one] (__m128 phase, const float* increment)
        {
            const __m128 stepped = _mm_add_ps (phase, _mm_load_ps (increment));
            return _mm_sub_ps (stepped, _mm_and_ps (one, _mm_cmpge_ps (stepped, one)));
        };

        __m128 single0 = _mm_load_ps (singlePhases.phase.data()), single1 = _mm_load_ps (singlePhases.phase.data() + 4);
        __m128 lateA0 = _mm_load_ps (lateLanes.phaseA.data()), lateA1 = _mm_load_ps (lateLanes.phaseA.data() + 4);
        __m128 lateB0 = _mm_load_ps (lateLanes.phaseB.data()), lateB1 = _mm_load_ps (lateLanes.phaseB.data() + 4);
        __m128 chorus0 = _mm_load_ps (chorusLanes.phaseA.data()), chorus1 = _mm_load_ps (chorusLanes.phaseA.data() + 4),
               chorus2 = _mm_load_ps (chorusLanes.phaseA.data() + 8);
        const size_t paddedLate = (numSoundingLate<allSounding>() + 1) & ~size_t (1);
        const size_t numChorus = numSoundingChorus<allSounding>();

        for (int k = 0; k < numSamples; ++k)
        {
            single0 = step (single0, singlePhases.increment.data());
            single1 = step (single1, singlePhases.increment.data() + 4);
            lateA0 = step (lateA0, lateLanes.incrementA.data());
            lateA1 = step (lateA1, lateLanes.incrementA.data() + 4);
            lateB0 = step (lateB0, lateLanes.incrementB.data());
            lateB1 = step (lateB1, lateLanes.incrementB.data() + 4);
            chorus0 = step (chorus0, chorusLanes.incrementA.data());
            chorus1 = step (chorus1, chorusLanes.incrementA.data() + 4);
            chorus2 = step (chorus2, chorusLanes.incrementA.data() + 8);

            // The feedback pairs' readers, (phase0, phase0 + 0.25, phase1, phase1 + 0.25 + 0.22), the
            // sums wrapped as wrapPhase wraps them: the phases lie in 0..1, so the sums in 0..2.
            float* angles = lfoValues.firstAngles (k);
            const __m128 pairs = _mm_shuffle_ps (single0, single0, _MM_SHUFFLE (1, 1, 0, 0));
            const __m128 sums =
                _mm_add_ps (_mm_add_ps (pairs, _mm_set1_ps (0.25f)), _mm_setr_ps (0.0f, 0.0f, 0.0f, 0.22f));
            const __m128 wrapped = _mm_sub_ps (sums, _mm_and_ps (one, _mm_cmpge_ps (sums, one)));
            const __m128 readers =
                _mm_unpacklo_ps (single0, _mm_shuffle_ps (wrapped, wrapped, _MM_SHUFFLE (3, 1, 3, 1)));
            _mm_storeu_ps (angles, _mm_mul_ps (angle, readers));

            // The pan LFOs and the wobble pairs.
            _mm_storeu_ps (angles + 4, _mm_mul_ps (angle, _mm_shuffle_ps (single0, single1, _MM_SHUFFLE (1, 0, 3, 2))));

            // The late voices two to a store (an odd count padded with the next voice), the chorus
            // voices four, as storeFirstAngles stores them.
            float* lateAngles = angles + LfoValues::firstLateSlot;

            if (paddedLate > 0)
                storePairs (lateAngles, _mm_mul_ps (angle, lateA0), _mm_mul_ps (twiceAngle, lateB0), paddedLate);

            if (paddedLate > 4)
                storePairs (lateAngles + 8, _mm_mul_ps (angle, lateA1), _mm_mul_ps (twiceAngle, lateB1),
                            paddedLate - 4);

            float* chorusAngles = lateAngles + 2 * paddedLate;

            if (numChorus > 0)
                _mm_storeu_ps (chorusAngles, _mm_mul_ps (angle, chorus0));

            if (numChorus > 4)
                _mm_storeu_ps (chorusAngles + 4, _mm_mul_ps (angle, chorus1));

            if (numChorus > 8)
                _mm_storeu_ps (chorusAngles + 8, _mm_mul_ps (angle, chorus2));
        }

        _mm_store_ps (singlePhases.phase.data(), single0);
        _mm_store_ps (singlePhases.phase.data() + 4, single1);
        _mm_store_ps (lateLanes.phaseA.data(), lateA0);
        _mm_store_ps (lateLanes.phaseA.data() + 4, lateA1);
        _mm_store_ps (lateLanes.phaseB.data(), lateB0);
        _mm_store_ps (lateLanes.phaseB.data() + 4, lateB1);
        _mm_store_ps (chorusLanes.phaseA.data(), chorus0);
        _mm_store_ps (chorusLanes.phaseA.data() + 4, chorus1);
        _mm_store_ps (chorusLanes.phaseA.data() + 8, chorus2);
        return;
    }
#endif

    for (int k = 0; k < numSamples; ++k)
    {
        advancePhases<singlePhaseLaneCount> (singlePhases.phase.data(), singlePhases.increment.data());
        advancePhases<lateLaneCount> (lateLanes.phaseA.data(), lateLanes.incrementA.data());
        advancePhases<lateLaneCount> (lateLanes.phaseB.data(), lateLanes.incrementB.data());
        advancePhases<chorusLaneCount> (chorusLanes.phaseA.data(), chorusLanes.incrementA.data());
        storeFirstAngles<allSounding> (k);
    }
}

template <bool allSounding> forcedinline void EnsembleUnit::stepChorusPansOf (int k) noexcept
{
    using simd::Floats;
    const auto& t = terms;
    auto& lanes = chorusLanes;
    constexpr size_t width = Floats::size();
    const size_t at = (size_t) k * chorusLaneCount;
    float* pans = chunkPans.pan.data() + at;

    // Every voice's pan, side by side, from the shared pan LFOs.
    const float* sines = lfoValues.firstSines (k);
    const auto lfo1 = Floats::expand (sines[4]), lfo2 = Floats::expand (sines[5]);
    const auto panDepth = Floats::expand (t.panDepth);

    // Only the sounding voices' pans need their gains; they are in voice order.
    const size_t gainLanesEnd = numSoundingChorus<allSounding>() != 0 ? lastSoundingChorus<allSounding>() + 1 : 0;

    for (size_t i = 0; i < chorusLaneCount; i += width)
    {
        const auto lfo = lfo1 * Floats::fromRawArray (lanes.evenWeight.data() + i)
            + lfo2 * Floats::fromRawArray (lanes.oddWeight.data() + i);
        const auto pan = Floats::min (
            Floats::max (panDepth * lfo + Floats::fromRawArray (lanes.panOffset.data() + i), Floats::expand (-0.94f)),
            Floats::expand (0.94f));
        pan.copyToRawArray (pans + i);
        if (i < gainLanesEnd)
            storePanGains (pan, chunkPans.gainLeft.data() + at + i, chunkPans.gainRight.data() + at + i);
    }

    // Group 1's second rate rises with the pan. The others add 0 to their rate, which leaves it as
    // it is, so every lane takes the same steps.
#if JUCE_USE_SSE_INTRINSICS
    for (size_t i = 0; i < chorusLaneCount; i += 4)
    {
        const __m128 absPans = _mm_andnot_ps (_mm_set1_ps (-0.0f), _mm_load_ps (pans + i));
        const __m128 rates = _mm_add_ps (_mm_load_ps (lanes.rateB.data() + i),
                                         _mm_mul_ps (_mm_load_ps (lanes.panRateBoost.data() + i), absPans));
        _mm_store_ps (lanes.stepB.data() + i,
                      _mm_mul_ps (_mm_div_ps (rates, _mm_load_ps (lanes.ratio.data() + i)), _mm_set1_ps (inverseRate)));
    }
#else
    for (size_t j = 0; j < chorusLaneCount; ++j)
        lanes.stepB[j] = (lanes.rateB[j] + lanes.panRateBoost[j] * std::abs (pans[j])) / lanes.ratio[j] * inverseRate;
#endif

    advancePhases<chorusLaneCount> (lanes.phaseB.data(), lanes.stepB.data());

    // One voice not yet faded in adds exactly nothing, so it skips its LFO and its reads; its
    // phases and lines keep running for when it comes in.
    float* anglesB = lfoValues.anglesB + k * lfoValues.secondStride;

#if JUCE_USE_SSE_INTRINSICS
    // Four to a store, as the batches load them.
    if (chorusInOrder<allSounding>())
    {
        for (size_t v = 0; v < numSoundingChorus<allSounding>(); v += 4)
            _mm_storeu_ps (anglesB + v, _mm_mul_ps (_mm_set1_ps (twoPi), _mm_load_ps (lanes.phaseB.data() + v)));

        return;
    }
#endif

    forSoundingChorus (t, [&] (size_t v, size_t j) { anglesB[v] = twoPi * lanes.phaseB[j]; });
}

#if JUCE_USE_SSE_INTRINSICS
forcedinline __m128 EnsembleUnit::stepFourChorusPans (const ChorusPanStep& step, size_t i, __m128 phases) noexcept
{
    using simd::Floats;
    const auto& lanes = chorusLanes;
    const __m128 one = _mm_set1_ps (1.0f);
    const auto lfo = step.lfo1 * Floats::fromRawArray (lanes.evenWeight.data() + i)
        + step.lfo2 * Floats::fromRawArray (lanes.oddWeight.data() + i);
    const auto pan = Floats::min (
        Floats::max (step.panDepth * lfo + Floats::fromRawArray (lanes.panOffset.data() + i), Floats::expand (-0.94f)),
        Floats::expand (0.94f));
    pan.copyToRawArray (step.pans + i);

    // The last four lanes hold two voices and two of padding, whose gains nothing reads.
    static_assert (numChorusVoices % 4 == 2);

    if (i < step.gainLanesEnd && i + 4 > numChorusVoices)
        storeTwoPanGains (pan.value, step.gainLeft + i, step.gainRight + i);
    else if (i < step.gainLanesEnd)
        storePanGains (pan, step.gainLeft + i, step.gainRight + i);

    const __m128 absPans = _mm_andnot_ps (_mm_set1_ps (-0.0f), pan.value);
    const __m128 rates = _mm_add_ps (_mm_load_ps (lanes.rateB.data() + i),
                                     _mm_mul_ps (_mm_load_ps (lanes.panRateBoost.data() + i), absPans));
    const __m128 steps =
        _mm_mul_ps (_mm_div_ps (rates, _mm_load_ps (lanes.ratio.data() + i)), _mm_set1_ps (inverseRate));
    const __m128 stepped = _mm_add_ps (phases, steps);
    const __m128 wrapped = _mm_sub_ps (stepped, _mm_and_ps (one, _mm_cmpge_ps (stepped, one)));

    if (i < step.numSounding)
        _mm_storeu_ps (step.anglesB + i, _mm_mul_ps (_mm_set1_ps (twoPi), wrapped));

    return wrapped;
}
#endif

#if JUCE_USE_SSE_INTRINSICS && defined(ZEL_AVX_AVAILABLE)
namespace
{
/** Four floats in both halves of an AVX vector. */
ZEL_AVX_TARGET forcedinline __m256 fourTwice (const float* from) noexcept
{
    return _mm256_broadcast_ps (reinterpret_cast<const __m128*> (from));
}
} // namespace

template <bool allSounding> ZEL_AVX_TARGET void EnsembleUnit::stepChorusPansVex (int numSamples) noexcept
{
    // Lanes 0..7 of a sample fill one vector; lanes 8..11 of two samples side by side fill another.
    static_assert (chorusLaneCount == 12 && numChorusVoices == 10);
    const auto& lanes = chorusLanes;
    const size_t numSounding = numSoundingChorus<allSounding>();
    const size_t gainLanesEnd = numSounding != 0 ? lastSoundingChorus<allSounding>() + 1 : 0;
    const __m256 one = _mm256_set1_ps (1.0f), half = _mm256_set1_ps (0.5f), twoPis = _mm256_set1_ps (twoPi);
    const __m256 panDepth = _mm256_set1_ps (terms.panDepth), inverseRates = _mm256_set1_ps (inverseRate);

    struct Lanes
    {
        __m256 evenWeight, oddWeight, panOffset, rateB, panRateBoost, ratio;
    };

    const Lanes first { _mm256_loadu_ps (lanes.evenWeight.data()),   _mm256_loadu_ps (lanes.oddWeight.data()),
                        _mm256_loadu_ps (lanes.panOffset.data()),    _mm256_loadu_ps (lanes.rateB.data()),
                        _mm256_loadu_ps (lanes.panRateBoost.data()), _mm256_loadu_ps (lanes.ratio.data()) };
    const Lanes last { fourTwice (lanes.evenWeight.data() + 8),   fourTwice (lanes.oddWeight.data() + 8),
                       fourTwice (lanes.panOffset.data() + 8),    fourTwice (lanes.rateB.data() + 8),
                       fourTwice (lanes.panRateBoost.data() + 8), fourTwice (lanes.ratio.data() + 8) };

    const auto pansOf = [&] (const Lanes& l, __m256 lfo1, __m256 lfo2) ZEL_AVX_TARGET
    {
        const __m256 lfo = _mm256_add_ps (_mm256_mul_ps (lfo1, l.evenWeight), _mm256_mul_ps (lfo2, l.oddWeight));
        return _mm256_min_ps (
            _mm256_max_ps (_mm256_add_ps (_mm256_mul_ps (panDepth, lfo), l.panOffset), _mm256_set1_ps (-0.94f)),
            _mm256_set1_ps (0.94f));
    };
    const auto stepsOf = [&] (const Lanes& l, __m256 pans) ZEL_AVX_TARGET
    {
        const __m256 absPans = _mm256_andnot_ps (_mm256_set1_ps (-0.0f), pans);
        const __m256 rates = _mm256_add_ps (l.rateB, _mm256_mul_ps (l.panRateBoost, absPans));
        return _mm256_mul_ps (_mm256_div_ps (rates, l.ratio), inverseRates);
    };
    const auto stepEight = [&] (__m256 phases, __m256 steps) ZEL_AVX_TARGET
    {
        const __m256 stepped = _mm256_add_ps (phases, steps);
        return _mm256_sub_ps (stepped, _mm256_and_ps (one, _mm256_cmp_ps (stepped, one, _CMP_GE_OS)));
    };
    const auto stepFour = [] (__m128 phases, __m128 steps) ZEL_AVX_TARGET
    {
        const __m128 ones = _mm_set1_ps (1.0f), stepped = _mm_add_ps (phases, steps);
        return _mm_sub_ps (stepped, _mm_and_ps (ones, _mm_cmpge_ps (stepped, ones)));
    };

    // One sample's first eight lanes: pans, gains, steps; the phases stepped.
    const auto firstEight = [&] (int k, __m256 lfo1, __m256 lfo2, __m256& phases) ZEL_AVX_TARGET
    {
        const size_t at = (size_t) k * chorusLaneCount;
        const __m256 pans = pansOf (first, lfo1, lfo2);
        _mm256_storeu_ps (chunkPans.pan.data() + at, pans);
        const __m256 leftSquare = _mm256_mul_ps (_mm256_sub_ps (one, pans), half);
        const __m256 rightSquare = _mm256_mul_ps (_mm256_add_ps (one, pans), half);

        if (gainLanesEnd > 4)
        {
            _mm256_storeu_ps (chunkPans.gainLeft.data() + at, _mm256_sqrt_ps (leftSquare));
            _mm256_storeu_ps (chunkPans.gainRight.data() + at, _mm256_sqrt_ps (rightSquare));
        }
        else if (gainLanesEnd > 0)
        {
            _mm_storeu_ps (chunkPans.gainLeft.data() + at, _mm_sqrt_ps (_mm256_castps256_ps128 (leftSquare)));
            _mm_storeu_ps (chunkPans.gainRight.data() + at, _mm_sqrt_ps (_mm256_castps256_ps128 (rightSquare)));
        }

        phases = stepEight (phases, stepsOf (first, pans));
    };

    // The stores of the angles in sample order: a sample's last lanes reach into the next one's.
    const auto storeAngles = [&] (int k, __m256 phasesFirst, __m128 phasesLast) ZEL_AVX_TARGET
    {
        float* anglesB = lfoValues.anglesB + k * lfoValues.secondStride;

        if (numSounding > 4)
            _mm256_storeu_ps (anglesB, _mm256_mul_ps (twoPis, phasesFirst));
        else if (numSounding > 0)
            _mm_storeu_ps (anglesB, _mm_mul_ps (_mm256_castps256_ps128 (twoPis), _mm256_castps256_ps128 (phasesFirst)));

        if (numSounding > 8)
            _mm_storeu_ps (anglesB + 8, _mm_mul_ps (_mm256_castps256_ps128 (twoPis), phasesLast));
    };

    // The late voices' gains, two samples' (or the lower half alone) at a time, from their own
    // weights of the same pan LFOs.
    const auto& late = lateLanes;
    const __m256 latePanDepth = _mm256_set1_ps (terms.latePanDepth);
    const __m256 lateOdd0 = fourTwice (late.oddWeight.data()), lateEven0 = fourTwice (late.evenWeight.data()),
                 lateOffset0 = fourTwice (late.panOffset.data()), lateOdd4 = fourTwice (late.oddWeight.data() + 4),
                 lateEven4 = fourTwice (late.evenWeight.data() + 4), lateOffset4 = fourTwice (late.panOffset.data() + 4);
    static_assert (lateLaneCount == 8 && numLateVoices == 6);

    const auto latePansOf = [&] (__m256 odd, __m256 even, __m256 offset, __m256 lfo1, __m256 lfo2) ZEL_AVX_TARGET
    {
        const __m256 lfo = _mm256_add_ps (_mm256_mul_ps (lfo1, odd), _mm256_mul_ps (lfo2, even));
        return _mm256_min_ps (
            _mm256_max_ps (_mm256_add_ps (_mm256_mul_ps (lfo, latePanDepth), offset), _mm256_set1_ps (-0.94f)),
            _mm256_set1_ps (0.94f));
    };
    const bool anyLate = numSoundingLate<allSounding>() != 0;
    const auto lateGains = [&] (int k, __m256 lfo1, __m256 lfo2, bool both) ZEL_AVX_TARGET
    {
        if (! anyLate)
            return;

        float* left = chunkPans.lateGainLeft.data() + (size_t) k * lateLaneCount;
        float* right = chunkPans.lateGainRight.data() + (size_t) k * lateLaneCount;
        const __m256 pans0 = latePansOf (lateOdd0, lateEven0, lateOffset0, lfo1, lfo2);
        const __m256 pans4 = latePansOf (lateOdd4, lateEven4, lateOffset4, lfo1, lfo2);
        const __m256 left0 = _mm256_sqrt_ps (_mm256_mul_ps (_mm256_sub_ps (one, pans0), half));
        const __m256 right0 = _mm256_sqrt_ps (_mm256_mul_ps (_mm256_add_ps (one, pans0), half));
        // Lanes 4 and 5 (the last voices; 6 and 7 are padding), left and right side by side.
        const __m256 gains4 = _mm256_sqrt_ps (_mm256_shuffle_ps (_mm256_mul_ps (_mm256_sub_ps (one, pans4), half),
                                                                 _mm256_mul_ps (_mm256_add_ps (one, pans4), half),
                                                                 _MM_SHUFFLE (1, 0, 1, 0)));
        _mm_storeu_ps (left, _mm256_castps256_ps128 (left0));
        _mm_storeu_ps (right, _mm256_castps256_ps128 (right0));
        _mm_storel_pi (reinterpret_cast<__m64*> (left + 4), _mm256_castps256_ps128 (gains4));
        _mm_storeh_pi (reinterpret_cast<__m64*> (right + 4), _mm256_castps256_ps128 (gains4));

        if (both)
        {
            _mm_storeu_ps (left + lateLaneCount, _mm256_extractf128_ps (left0, 1));
            _mm_storeu_ps (right + lateLaneCount, _mm256_extractf128_ps (right0, 1));
            _mm_storel_pi (reinterpret_cast<__m64*> (left + lateLaneCount + 4), _mm256_extractf128_ps (gains4, 1));
            _mm_storeh_pi (reinterpret_cast<__m64*> (right + lateLaneCount + 4), _mm256_extractf128_ps (gains4, 1));
        }
    };

    const auto sineOf = [&] (int k, int which) ZEL_AVX_TARGET { return lfoValues.firstSines (k)[which]; };
    __m256 phasesFirst = _mm256_loadu_ps (lanes.phaseB.data());
    __m128 phasesLast = _mm_load_ps (lanes.phaseB.data() + 8);
    int k = 0;

    for (; k + 2 <= numSamples; k += 2)
    {
        const float lfo1A = sineOf (k, 4), lfo2A = sineOf (k, 5), lfo1B = sineOf (k + 1, 4), lfo2B = sineOf (k + 1, 5);
        const __m256 lfo1 = _mm256_setr_ps (lfo1A, lfo1A, lfo1A, lfo1A, lfo1B, lfo1B, lfo1B, lfo1B);
        const __m256 lfo2 = _mm256_setr_ps (lfo2A, lfo2A, lfo2A, lfo2A, lfo2B, lfo2B, lfo2B, lfo2B);

        // The last lanes of both samples: pans, the two sounding voices' gains, left and right
        // side by side, and the steps.
        const __m256 pans = pansOf (last, lfo1, lfo2);
        const size_t atA = (size_t) k * chorusLaneCount + 8, atB = atA + chorusLaneCount;
        _mm_storeu_ps (chunkPans.pan.data() + atA, _mm256_castps256_ps128 (pans));
        _mm_storeu_ps (chunkPans.pan.data() + atB, _mm256_extractf128_ps (pans, 1));

        if (gainLanesEnd > 8)
        {
            const __m256 leftSquare = _mm256_mul_ps (_mm256_sub_ps (one, pans), half);
            const __m256 rightSquare = _mm256_mul_ps (_mm256_add_ps (one, pans), half);
            const __m256 gains = _mm256_sqrt_ps (_mm256_shuffle_ps (leftSquare, rightSquare, _MM_SHUFFLE (1, 0, 1, 0)));
            const __m128 gainsA = _mm256_castps256_ps128 (gains), gainsB = _mm256_extractf128_ps (gains, 1);
            _mm_storel_pi (reinterpret_cast<__m64*> (chunkPans.gainLeft.data() + atA), gainsA);
            _mm_storeh_pi (reinterpret_cast<__m64*> (chunkPans.gainRight.data() + atA), gainsA);
            _mm_storel_pi (reinterpret_cast<__m64*> (chunkPans.gainLeft.data() + atB), gainsB);
            _mm_storeh_pi (reinterpret_cast<__m64*> (chunkPans.gainRight.data() + atB), gainsB);
        }

        const __m256 stepsLast = stepsOf (last, pans);
        lateGains (k, lfo1, lfo2, true);

        firstEight (k, _mm256_set1_ps (lfo1A), _mm256_set1_ps (lfo2A), phasesFirst);
        phasesLast = stepFour (phasesLast, _mm256_castps256_ps128 (stepsLast));
        storeAngles (k, phasesFirst, phasesLast);

        firstEight (k + 1, _mm256_set1_ps (lfo1B), _mm256_set1_ps (lfo2B), phasesFirst);
        phasesLast = stepFour (phasesLast, _mm256_extractf128_ps (stepsLast, 1));
        storeAngles (k + 1, phasesFirst, phasesLast);
    }

    // An odd last sample: its last lanes alone, in the lower half.
    if (k < numSamples)
    {
        const float lfo1A = sineOf (k, 4), lfo2A = sineOf (k, 5);
        const __m256 pans = pansOf (last, _mm256_set1_ps (lfo1A), _mm256_set1_ps (lfo2A));
        const size_t atA = (size_t) k * chorusLaneCount + 8;
        _mm_storeu_ps (chunkPans.pan.data() + atA, _mm256_castps256_ps128 (pans));

        if (gainLanesEnd > 8)
        {
            const __m256 leftSquare = _mm256_mul_ps (_mm256_sub_ps (one, pans), half);
            const __m256 rightSquare = _mm256_mul_ps (_mm256_add_ps (one, pans), half);
            const __m128 gains = _mm_sqrt_ps (_mm_movelh_ps (_mm256_castps256_ps128 (leftSquare),
                                                             _mm256_castps256_ps128 (rightSquare)));
            _mm_storel_pi (reinterpret_cast<__m64*> (chunkPans.gainLeft.data() + atA), gains);
            _mm_storeh_pi (reinterpret_cast<__m64*> (chunkPans.gainRight.data() + atA), gains);
        }

        const __m256 stepsLast = stepsOf (last, pans);
        lateGains (k, _mm256_set1_ps (lfo1A), _mm256_set1_ps (lfo2A), false);
        firstEight (k, _mm256_set1_ps (lfo1A), _mm256_set1_ps (lfo2A), phasesFirst);
        phasesLast = stepFour (phasesLast, _mm256_castps256_ps128 (stepsLast));
        storeAngles (k, phasesFirst, phasesLast);
    }

    _mm256_storeu_ps (chorusLanes.phaseB.data(), phasesFirst);
    _mm_store_ps (chorusLanes.phaseB.data() + 8, phasesLast);
}
#endif

template <bool allSounding> forcedinline void EnsembleUnit::stepChorusPans (int numSamples) noexcept
{
#if JUCE_USE_SSE_INTRINSICS
    // As stepChorusPansOf sample after sample, with the B phases held in registers: each sample
    // steps what the one before has just stepped, and loading it would wait for the store.
    lateGainsAhead = false;

    if (stepsBelowOne && chorusInOrder<allSounding>())
    {
#ifdef ZEL_AVX_AVAILABLE
        if (wideBlocks)
        {
            stepChorusPansVex<allSounding> (numSamples);
            lateGainsAhead = true;
            return;
        }
#endif
        using simd::Floats;
        static_assert (chorusLaneCount == 12 && Floats::size() == 4);
        auto& lanes = chorusLanes;
        const auto panDepth = Floats::expand (terms.panDepth);
        const size_t numSounding = numSoundingChorus<allSounding>();
        const size_t gainLanesEnd = numSounding != 0 ? lastSoundingChorus<allSounding>() + 1 : 0;
        __m128 phases0 = _mm_load_ps (lanes.phaseB.data()), phases1 = _mm_load_ps (lanes.phaseB.data() + 4),
               phases2 = _mm_load_ps (lanes.phaseB.data() + 8);

        for (int k = 0; k < numSamples; ++k)
        {
            const size_t at = (size_t) k * chorusLaneCount;
            const float* sines = lfoValues.firstSines (k);
            const ChorusPanStep step { Floats::expand (sines[4]),
                                       Floats::expand (sines[5]),
                                       panDepth,
                                       chunkPans.pan.data() + at,
                                       chunkPans.gainLeft.data() + at,
                                       chunkPans.gainRight.data() + at,
                                       lfoValues.anglesB + k * lfoValues.secondStride,
                                       numSounding,
                                       gainLanesEnd };
            phases0 = stepFourChorusPans (step, 0, phases0);
            phases1 = stepFourChorusPans (step, 4, phases1);
            phases2 = stepFourChorusPans (step, 8, phases2);
        }

        _mm_store_ps (lanes.phaseB.data(), phases0);
        _mm_store_ps (lanes.phaseB.data() + 4, phases1);
        _mm_store_ps (lanes.phaseB.data() + 8, phases2);
        return;
    }
#endif

    for (int k = 0; k < numSamples; ++k)
        stepChorusPansOf<allSounding> (k);
}

forcedinline void EnsembleUnit::writeChorusPushesOf (const float* left, const float* right, int k) noexcept
{
    // One sample, its voices side by side.
    using simd::Floats;
    constexpr size_t width = Floats::size();
    const auto inA = Floats::expand (left[k]), inB = Floats::expand (right[k]);
    const auto crossFeedLanes = Floats::expand (terms.chorusCrossFeed);
    const float* samplePans = chunkPans.pan.data() + (size_t) k * chorusLaneCount;
    const size_t lineLength = (size_t) lines.lineLength();
    alignas (32) std::array<float, chorusLaneCount> pushesLeft, pushesRight;

    for (size_t i = 0; i < chorusLaneCount; i += width)
    {
        const auto crossFeed = simd::absOf (Floats::fromRawArray (samplePans + i)) * 0.08f + 0.08f + crossFeedLanes;
        const auto keep = Floats::expand (1.0f) - crossFeed;
        clampLanes (keep * inA + crossFeed * inB).copyToRawArray (pushesLeft.data() + i);
        clampLanes (keep * inB + crossFeed * inA).copyToRawArray (pushesRight.data() + i);
    }

    float* slot = lines.aheadSlot (LineBank::chorusLines, k);

    for (size_t j = 0; j < numChorusVoices; ++j, slot += 2 * lineLength)
    {
        slot[0] = pushesLeft[j];
        slot[lineLength] = pushesRight[j];
    }
}

forcedinline void EnsembleUnit::writeChorusPushes (const float* left, const float* right, int numSamples) noexcept
{
#if JUCE_USE_SSE_INTRINSICS && defined(ZEL_AVX512_AVAILABLE)
    if (widestBlocks)
    {
        writeChorusPushesVex512 (left, right, numSamples);
        return;
    }
#endif

    const float* pans = chunkPans.pan.data();
    const float crossFeedBase = terms.chorusCrossFeed;
    const size_t lineLength = (size_t) lines.lineLength();

    for (int k = 0; k < numSamples;)
    {
#if JUCE_USE_SSE_INTRINSICS
        // Each voice's four samples in one vector, turned from the pans, the latest first as the
        // ring runs: its left and right pushes land in their lines in one store each.
        if (k + 4 <= numSamples && lines.runFits (k, 4))
        {
            const __m128 reverseA = _mm_loadu_ps (left + k), reverseB = _mm_loadu_ps (right + k);
            const __m128 inA = _mm_shuffle_ps (reverseA, reverseA, _MM_SHUFFLE (0, 1, 2, 3));
            const __m128 inB = _mm_shuffle_ps (reverseB, reverseB, _MM_SHUFFLE (0, 1, 2, 3));
            const float* rows = pans + (size_t) k * chorusLaneCount;
            float* run = lines.aheadSlot (LineBank::chorusLines, k + 3);

            for (size_t lane = 0; lane < numChorusVoices; lane += 4)
            {
                __m128 p0 = _mm_load_ps (rows + 3 * chorusLaneCount + lane),
                       p1 = _mm_load_ps (rows + 2 * chorusLaneCount + lane),
                       p2 = _mm_load_ps (rows + chorusLaneCount + lane), p3 = _mm_load_ps (rows + lane);
                _MM_TRANSPOSE4_PS (p0, p1, p2, p3);
                const __m128 voicePans[] = { p0, p1, p2, p3 };

                for (size_t j = 0; j < 4 && lane + j < numChorusVoices; ++j)
                {
                    // As the lanes below: clampLanes (keep * a + crossFeed * b) and its mirror.
                    const __m128 crossFeed = _mm_add_ps (
                        _mm_add_ps (_mm_mul_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), voicePans[j]), _mm_set1_ps (0.08f)),
                                    _mm_set1_ps (0.08f)),
                        _mm_set1_ps (crossFeedBase));
                    const __m128 keep = _mm_sub_ps (_mm_set1_ps (1.0f), crossFeed);
                    const __m128 pushLeft = _mm_add_ps (_mm_mul_ps (keep, inA), _mm_mul_ps (crossFeed, inB));
                    const __m128 pushRight = _mm_add_ps (_mm_mul_ps (keep, inB), _mm_mul_ps (crossFeed, inA));
                    float* voiceRun = run + 2 * (lane + j) * lineLength;
                    _mm_storeu_ps (voiceRun, clampLanes (pushLeft).value);
                    _mm_storeu_ps (voiceRun + lineLength, clampLanes (pushRight).value);
                }
            }

            k += 4;
            continue;
        }
#endif

        writeChorusPushesOf (left, right, k);
        ++k;
    }
}

#if JUCE_USE_SSE_INTRINSICS && defined(ZEL_AVX512_AVAILABLE)
ZEL_AVX512_TARGET void EnsembleUnit::writeChorusPushesVex512 (const float* left, const float* right,
                                                              int numSamples) noexcept
{
    static_assert (chorusLaneCount == 12 && numChorusVoices == 10);
    const float* pans = chunkPans.pan.data();
    const size_t lineLength = (size_t) lines.lineLength();
    const __m512 crossFeedBase = _mm512_set1_ps (terms.chorusCrossFeed);

    // Four rows of four lanes, one after another, turned so that each 128-bit lane holds one lane's
    // (voice's) four rows (samples), as _MM_TRANSPOSE4_PS turns them.
    const __m512i turn = _mm512_setr_epi32 (0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);

    for (int k = 0; k < numSamples;)
    {
        // As writeChorusPushes' four samples at a time, four voices in each vector (the last
        // vector's two last voices are padding).
        if (k + 4 <= numSamples && lines.runFits (k, 4))
        {
            const __m512 inA = reversedInEvery (left + k), inB = reversedInEvery (right + k);
            const float* rows = pans + (size_t) k * chorusLaneCount;
            float* run = lines.aheadSlot (LineBank::chorusLines, k + 3);

            for (size_t lane = 0; lane < numChorusVoices; lane += 4)
            {
                __m512 voicePans = _mm512_zextps128_ps512 (_mm_load_ps (rows + 3 * chorusLaneCount + lane));
                voicePans = _mm512_insertf32x4 (voicePans, _mm_load_ps (rows + 2 * chorusLaneCount + lane), 1);
                voicePans = _mm512_insertf32x4 (voicePans, _mm_load_ps (rows + chorusLaneCount + lane), 2);
                voicePans = _mm512_insertf32x4 (voicePans, _mm_load_ps (rows + lane), 3);
                voicePans = turnSixteen (turn, voicePans);

                // As writeChorusPushes' lanes.
                const __m512 crossFeed = _mm512_add_ps (
                    _mm512_add_ps (_mm512_mul_ps (_mm512_andnot_ps (_mm512_set1_ps (-0.0f), voicePans),
                                                  _mm512_set1_ps (0.08f)),
                                   _mm512_set1_ps (0.08f)),
                    crossFeedBase);
                const __m512 keep = _mm512_sub_ps (_mm512_set1_ps (1.0f), crossFeed);
                const __m512 pushLeft = _mm512_add_ps (_mm512_mul_ps (keep, inA), _mm512_mul_ps (crossFeed, inB));
                const __m512 pushRight = _mm512_add_ps (_mm512_mul_ps (keep, inB), _mm512_mul_ps (crossFeed, inA));
                storeVoiceRuns (run + 2 * lane * lineLength, lineLength, clampSixteen (pushLeft),
                                clampSixteen (pushRight), std::min ((size_t) 4, numChorusVoices - lane));
            }

            k += 4;
            continue;
        }

        writeChorusPushesOf (left, right, k);
        ++k;
    }
}
#endif

forcedinline void EnsembleUnit::writeWobblePushes (const float* left, const float* right, int numSamples) noexcept
{
    // The raw input, only made finite; left and right of pair 1, then of pair 2.
    const size_t lineLength = (size_t) lines.lineLength();

    for (int k = 0; k < numSamples;)
    {
#if JUCE_USE_SSE_INTRINSICS
        // Four samples to a store, the latest first as the ring runs.
        if (k + 4 <= numSamples && lines.runFits (k, 4))
        {
            const auto finiteReversed = [] (__m128 x)
            {
                const __m128 finite = _mm_cmple_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), x),
                                                    _mm_set1_ps (std::numeric_limits<float>::max()));
                const __m128 safe = _mm_and_ps (x, finite);
                return _mm_shuffle_ps (safe, safe, _MM_SHUFFLE (0, 1, 2, 3));
            };

            const __m128 safeA = finiteReversed (_mm_loadu_ps (left + k));
            const __m128 safeB = finiteReversed (_mm_loadu_ps (right + k));
            float* run = lines.aheadSlot (LineBank::wobbleLines, k + 3);
            _mm_storeu_ps (run, safeA);
            _mm_storeu_ps (run + lineLength, safeB);
            _mm_storeu_ps (run + 2 * lineLength, safeA);
            _mm_storeu_ps (run + 3 * lineLength, safeB);
            k += 4;
            continue;
        }
#endif

        const float safeA = finiteOr (left[k], 0.0f);
        const float safeB = finiteOr (right[k], 0.0f);
        float* slot = lines.aheadSlot (LineBank::wobbleLines, k);
        slot[0] = safeA;
        slot[lineLength] = safeB;
        slot[2 * lineLength] = safeA;
        slot[3 * lineLength] = safeB;
        ++k;
    }
}

template <bool allSounding> forcedinline void EnsembleUnit::storeChorusLimitInputs (int k) noexcept
{
    const auto& t = terms;
    auto& values = lfoValues;
    const size_t numSounding = numSoundingChorus<allSounding>();
    const float* sinesB = values.sinesB + k * values.secondStride;
    const float* sinesA = values.firstSines (k) + values.firstChorusSlot;
    float* limitIn = values.limitIn + k * values.secondStride;

#if JUCE_USE_SSE_INTRINSICS
    if (chorusInOrder<allSounding>())
    {
        for (size_t v = 0; v < numSounding; v += 4)
        {
            const __m128 lfo = _mm_add_ps (_mm_mul_ps (_mm_set1_ps (0.28f), _mm_loadu_ps (sinesB + v)),
                                           _mm_mul_ps (_mm_set1_ps (0.72f), _mm_loadu_ps (sinesA + v)));
            _mm_storeu_ps (limitIn + v, _mm_mul_ps (lfo, _mm_set1_ps (t.rateSpeedUp)));
        }

        return;
    }
#endif

    for (size_t v = 0; v < numSounding; ++v)
    {
        const float lfo = 0.28f * sinesB[v] + 0.72f * sinesA[v];
        limitIn[v] = lfo * t.rateSpeedUp;
    }
}

forcedinline void EnsembleUnit::queueFeedbackReads (int k) noexcept
{
    // Left and right of pair 0, then of pair 1, after the diffusers' reads.
    float* delaysMs = readQueue.delayMs + readQueue.othersOf (k);

    const auto& pair0 = ensemble::feedbackPairTable[0];
    const auto& pair1 = ensemble::feedbackPairTable[1];
    const float* sines = lfoValues.firstSines (k);

#if JUCE_USE_SSE_INTRINSICS
    // depth * sine + centre in each lane, as below.
    const __m128 depths = _mm_setr_ps (pair0.depthMs, pair0.depthMs, pair1.depthMs, pair1.depthMs);
    const __m128 centres = _mm_setr_ps (pair0.centreMs, pair0.centreMs, pair1.centreMs, pair1.centreMs);
    _mm_storeu_ps (delaysMs, _mm_add_ps (_mm_mul_ps (depths, _mm_loadu_ps (sines)), centres));
#else
    storeFour (delaysMs, pair0.depthMs * sines[0] + pair0.centreMs, pair0.depthMs * sines[1] + pair0.centreMs,
               pair1.depthMs * sines[2] + pair1.centreMs, pair1.depthMs * sines[3] + pair1.centreMs);
#endif
}

forcedinline void EnsembleUnit::mixFeedbackPairs (const float* reads, float a, float b, float& pairLeft,
                                                  float& pairRight, float* pushes) const noexcept
{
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

template <bool allSounding> forcedinline void EnsembleUnit::queueChorusReads (int k) noexcept
{
    const auto& t = terms;
    const size_t numSounding = numSoundingChorus<allSounding>();
    const float* limitOut = lfoValues.limitOut + k * lfoValues.secondStride;
    const float* pans = chunkPans.pan.data() + (size_t) k * chorusLaneCount;
    float* delaysMs = readQueue.delayMs + readQueue.othersOf (k) + readQueue.chorusFirst;

#if JUCE_USE_SSE_INTRINSICS
    if (chorusInOrder<allSounding>())
    {
        // Two voices to a store, an odd count padded with the next voice (its read is not used), so
        // that the taps' four-wide loads take whole stores.
        const size_t padded = (numSounding + 1) & ~size_t (1);

        for (size_t v = 0; v < padded; v += 4)
        {
            const __m128 pan = _mm_load_ps (pans + v);
            const __m128 mod = _mm_mul_ps (_mm_loadu_ps (limitOut + v), _mm_loadu_ps (t.voiceDepthMs.data() + v));
            const __m128 delayMs = _mm_loadu_ps (t.chorusDelayMs.data() + v);
            const __m128 left = _mm_add_ps (_mm_add_ps (delayMs, mod), _mm_mul_ps (_mm_set1_ps (0.12f), pan));
            const __m128 right = _mm_sub_ps (_mm_sub_ps (delayMs, _mm_mul_ps (_mm_set1_ps (0.82f), mod)),
                                             _mm_mul_ps (_mm_set1_ps (0.1f), pan));
            storePairs (delaysMs + 2 * v, left, right, padded - v);
        }

        return;
    }
#endif

    forSoundingChorus (t,
                       [&] (size_t v, size_t j)
                       {
                           const float pan = pans[j];
                           const float mod = limitOut[v] * t.voiceDepthMs[j];
                           const float delayMs = t.chorusDelayMs[j];
                           delaysMs[2 * v] = delayMs + mod + 0.12f * pan;
                           delaysMs[2 * v + 1] = delayMs - 0.82f * mod - 0.1f * pan;
                       });
}

template <bool allSounding>
forcedinline void EnsembleUnit::chorusProducts (const float* reads, int k, float* productsLeft,
                                                float* productsRight) const noexcept
{
    const auto& t = terms;
    const float* gainLeft = chunkPans.gainLeft.data() + (size_t) k * chorusLaneCount;
    const float* gainRight = chunkPans.gainRight.data() + (size_t) k * chorusLaneCount;

    if (chorusInOrder<allSounding>())
    {
        voiceProductsInOrder (gainLeft, gainRight, t.chorusWeight.data(), reads, numSoundingChorus<allSounding>(),
                              productsLeft, productsRight);
        return;
    }

    forSoundingChorus (t,
                       [&] (size_t v, size_t j)
                       {
                           const float w = t.chorusWeight[j];
                           productsLeft[v] = gainLeft[j] * reads[2 * v] * w;
                           productsRight[v] = gainRight[j] * reads[2 * v + 1] * w;
                       });
}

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

forcedinline void EnsembleUnit::writeLatePushesOf (int k) noexcept
{
    // One sample, its voices side by side.
    using simd::Floats;
    constexpr size_t width = Floats::size();
    const auto& lanes = lateLanes;
    const auto& c = chunkPushes;
    const size_t lineLength = (size_t) lines.lineLength();
    const auto inA = Floats::expand (c.inputLeft[(size_t) k]), inB = Floats::expand (c.inputRight[(size_t) k]);
    const auto feedbackLeft = Floats::expand (c.lateFeedbackLeft[(size_t) k]);
    const auto feedbackRight = Floats::expand (c.lateFeedbackRight[(size_t) k]);
    alignas (32) std::array<float, lateLaneCount> pushesLeft, pushesRight;

    for (size_t i = 0; i < lateLaneCount; i += width)
    {
        const auto keep = Floats::fromRawArray (lanes.keep.data() + i);
        const auto crossFeed = Floats::fromRawArray (lanes.crossFeed.data() + i);
        clampLanes (keep * inA + crossFeed * inB + feedbackLeft).copyToRawArray (pushesLeft.data() + i);
        clampLanes (keep * inB + crossFeed * inA + feedbackRight).copyToRawArray (pushesRight.data() + i);
    }

    float* slot = lines.aheadSlot (LineBank::lateLines, k);

    for (size_t v = 0; v < numLateVoices; ++v, slot += 2 * lineLength)
    {
        slot[0] = pushesLeft[v];
        slot[lineLength] = pushesRight[v];
    }
}

forcedinline void EnsembleUnit::writeLatePushes (int numSamples) noexcept
{
#if JUCE_USE_SSE_INTRINSICS && defined(ZEL_AVX512_AVAILABLE)
    if (widestBlocks)
    {
        writeLatePushesVex512 (numSamples);
        return;
    }
#endif

    auto& lanes = lateLanes;
    const auto& c = chunkPushes;
    const size_t lineLength = (size_t) lines.lineLength();

    // The samples every voice pushes: keep * a + crossFeed * b + the saturated feedback as it stood
    // before each sample, and the mirror.
    for (int k = 0; k < numSamples;)
    {
#if JUCE_USE_SSE_INTRINSICS
        // Each voice's four samples in one vector, the latest first as the ring runs.
        if (k + 4 <= numSamples && lines.runFits (k, 4))
        {
            const auto reversed = [] (const float* x)
            {
                const __m128 v = _mm_loadu_ps (x);
                return _mm_shuffle_ps (v, v, _MM_SHUFFLE (0, 1, 2, 3));
            };

            const __m128 inA = reversed (c.inputLeft.data() + k), inB = reversed (c.inputRight.data() + k);
            const __m128 feedbackLeft = reversed (c.lateFeedbackLeft.data() + k);
            const __m128 feedbackRight = reversed (c.lateFeedbackRight.data() + k);
            float* run = lines.aheadSlot (LineBank::lateLines, k + 3);

            for (size_t v = 0; v < numLateVoices; ++v, run += 2 * lineLength)
            {
                const __m128 keep = _mm_set1_ps (lanes.keep[v]), crossFeed = _mm_set1_ps (lanes.crossFeed[v]);
                const __m128 left =
                    _mm_add_ps (_mm_add_ps (_mm_mul_ps (keep, inA), _mm_mul_ps (crossFeed, inB)), feedbackLeft);
                const __m128 right =
                    _mm_add_ps (_mm_add_ps (_mm_mul_ps (keep, inB), _mm_mul_ps (crossFeed, inA)), feedbackRight);
                _mm_storeu_ps (run, clampLanes (left).value);
                _mm_storeu_ps (run + lineLength, clampLanes (right).value);
            }

            k += 4;
            continue;
        }
#endif

        writeLatePushesOf (k);
        ++k;
    }
}

#if JUCE_USE_SSE_INTRINSICS && defined(ZEL_AVX512_AVAILABLE)
ZEL_AVX512_TARGET void EnsembleUnit::writeLatePushesVex512 (int numSamples) noexcept
{
    static_assert (lateLaneCount == 8 && numLateVoices == 6);
    const auto& lanes = lateLanes;
    const auto& c = chunkPushes;
    const size_t lineLength = (size_t) lines.lineLength();

    // Each voice's keep and cross-feed in all four lanes of its 128-bit lane: voices 0..3, then
    // 4..7 (6 and 7 padding).
    const __m512 keeps[] = { spreadFour (lanes.keep.data()), spreadFour (lanes.keep.data() + 4) };
    const __m512 crossFeeds[] = { spreadFour (lanes.crossFeed.data()), spreadFour (lanes.crossFeed.data() + 4) };

    for (int k = 0; k < numSamples;)
    {
        // As writeLatePushes' four samples at a time, four voices in each vector.
        if (k + 4 <= numSamples && lines.runFits (k, 4))
        {
            const __m512 inA = reversedInEvery (c.inputLeft.data() + k), inB = reversedInEvery (c.inputRight.data() + k);
            const __m512 feedbackLeft = reversedInEvery (c.lateFeedbackLeft.data() + k);
            const __m512 feedbackRight = reversedInEvery (c.lateFeedbackRight.data() + k);
            float* run = lines.aheadSlot (LineBank::lateLines, k + 3);

            for (size_t group = 0, v = 0; v < numLateVoices; ++group, v += 4)
            {
                const __m512 keep = keeps[group], crossFeed = crossFeeds[group];
                const __m512 pushLeft = _mm512_add_ps (
                    _mm512_add_ps (_mm512_mul_ps (keep, inA), _mm512_mul_ps (crossFeed, inB)), feedbackLeft);
                const __m512 pushRight = _mm512_add_ps (
                    _mm512_add_ps (_mm512_mul_ps (keep, inB), _mm512_mul_ps (crossFeed, inA)), feedbackRight);
                storeVoiceRuns (run + 2 * v * lineLength, lineLength, clampSixteen (pushLeft), clampSixteen (pushRight),
                                std::min ((size_t) 4, numLateVoices - v));
            }

            k += 4;
            continue;
        }

        writeLatePushesOf (k);
        ++k;
    }
}
#endif

template <bool allSounding> forcedinline void EnsembleUnit::queueLateReads (int k) noexcept
{
    // As the chorus voices, one not faded in only runs its phases and lines.
    const auto& t = terms;
    const size_t numSounding = numSoundingLate<allSounding>();
    const float* sines = lfoValues.firstSines (k) + LfoValues::firstLateSlot;
    float* delaysMs = readQueue.delayMs + readQueue.othersOf (k) + readQueue.lateFirst;

#if JUCE_USE_SSE_INTRINSICS
    if (lateInOrder<allSounding>())
    {
        // As the chorus voices': two to a store, an odd count padded with the next voice.
        const size_t padded = (numSounding + 1) & ~size_t (1);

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

        return;
    }
#endif

    for (size_t v = 0; v < numSounding; ++v)
    {
        const size_t voice = t.soundingLate[v];
        const float lfo = 0.75f * sines[2 * v] - 0.25f * sines[2 * v + 1];
        const float delayMs = t.lateDelayMs[voice];
        delaysMs[2 * v] = lfo * t.lateDepthLeft + delayMs;
        delaysMs[2 * v + 1] = delayMs - lfo * t.lateDepthRight;
    }
}

template <bool allSounding>
forcedinline void EnsembleUnit::lateProducts (const float* reads, int k, float s1, float s2, float* productsLeft,
                                              float* productsRight) noexcept
{
    using simd::Floats;
    const auto& t = terms;
    auto& lanes = lateLanes;
    constexpr size_t width = Floats::size();
    const size_t numSounding = numSoundingLate<allSounding>();

    const float* gainLeft = lanes.gainLeft.data();
    const float* gainRight = lanes.gainRight.data();

    // The sounding voices' pans side by side (they are in voice order).
    if (lateGainsAhead)
    {
        gainLeft = chunkPans.lateGainLeft.data() + (size_t) k * lateLaneCount;
        gainRight = chunkPans.lateGainRight.data() + (size_t) k * lateLaneCount;
    }
    else if (numSounding != 0)
    {
        const auto lfo1 = Floats::expand (s1), lfo2 = Floats::expand (s2);
        const auto panDepth = Floats::expand (t.latePanDepth);

        for (size_t i = 0; i <= lastSoundingLate<allSounding>(); i += width)
        {
            const auto lfo = lfo1 * Floats::fromRawArray (lanes.oddWeight.data() + i)
                + lfo2 * Floats::fromRawArray (lanes.evenWeight.data() + i);
            const auto pan =
                Floats::min (Floats::max (lfo * panDepth + Floats::fromRawArray (lanes.panOffset.data() + i),
                                          Floats::expand (-0.94f)),
                             Floats::expand (0.94f));
#if JUCE_USE_SSE_INTRINSICS
            // The last four lanes hold two voices and two of padding, whose gains nothing reads.
            static_assert (numLateVoices % 4 == 2 && width == 4);

            if (i + 4 > numLateVoices)
            {
                storeTwoPanGains (pan.value, lanes.gainLeft.data() + i, lanes.gainRight.data() + i);
                continue;
            }
#endif

            storePanGains (pan, lanes.gainLeft.data() + i, lanes.gainRight.data() + i);
        }
    }

    if (lateInOrder<allSounding>())
    {
        voiceProductsInOrder (gainLeft, gainRight, t.lateWeight.data(), reads, numSounding, productsLeft,
                              productsRight);
        return;
    }

    forSounding (t.soundingLate.data(), numSounding, lateInOrder<allSounding>(),
                 [&] (size_t v, size_t j)
                 {
                     const float w = t.lateWeight[j];
                     productsLeft[v] = gainLeft[j] * reads[2 * v] * w;
                     productsRight[v] = gainRight[j] * reads[2 * v + 1] * w;
                 });
}

forcedinline void EnsembleUnit::queueWobbleReads (int k) noexcept
{
    // At amount 0 they are not heard.
    if (terms.wobbleGain == 0.0f)
        return;

    const auto& t = terms;
    const float* sines = lfoValues.firstSines (k);
    float* delaysMs = readQueue.delayMs + readQueue.othersOf (k) + readQueue.wobbleFirst;

#if JUCE_USE_SSE_INTRINSICS
    // The same four in lanes: c - p is c + (-p) to the bit, and the products' and sums' operands
    // commute.
    const __m128 pairSines = _mm_loadu_ps (sines + 4); // the pan LFOs', then z1 and z2
    const __m128 z = _mm_shuffle_ps (pairSines, pairSines, _MM_SHUFFLE (3, 3, 2, 2));
    const __m128 products =
        _mm_mul_ps (_mm_setr_ps (t.wobbleDepthLeft, t.wobbleDepthRight, t.wobbleDepthLeft, t.wobbleDepthRight), z);
    const __m128 signs = _mm_setr_ps (0.0f, -0.0f, 0.0f, -0.0f);
    _mm_storeu_ps (delaysMs, _mm_add_ps (_mm_setr_ps (8.5f, 10.0f, 15.0f, 17.5f), _mm_xor_ps (products, signs)));
#else
    const float z1 = sines[6], z2 = sines[7];
    storeFour (delaysMs, t.wobbleDepthLeft * z1 + 8.5f, 10.0f - t.wobbleDepthRight * z1, t.wobbleDepthLeft * z2 + 15.0f,
               17.5f - t.wobbleDepthRight * z2);
#endif
}

forcedinline void EnsembleUnit::mixWobblePairs (const float* reads, float& wobbleLeft,
                                                float& wobbleRight) const noexcept
{
    const auto& t = terms;

    if (t.wobbleGain != 0.0f)
    {
        wobbleLeft = 0.5f * (reads[0] + reads[2]) * t.wobbleGain;
        wobbleRight = 0.5f * (reads[1] + reads[3]) * t.wobbleGain;
    }
}

forcedinline void EnsembleUnit::readQueued (int numSamples) noexcept
{
    auto& queue = readQueue;
    const int first = ReadQueue::othersFirst, count = numSamples * queue.count;
    const laneBatch::ReadTaps taps { queue.whole, queue.frac, queue.c1, queue.c2, queue.c3, queue.c4 };
    fillReadLines (numSamples);

    // Sample k of the chunk reads the lines as they stand k samples on: its reads reach back k
    // samples less from the chunk's first newest sample. The diffusers' taps are set already.
    lfoMath.taps (queue.delayMs + first, queue.sampleOf + first, count,
                  { samplesPerMs, maxReadSamples, lines.maximumDelay() },
                  { queue.whole + first, queue.frac + first, queue.c1 + first, queue.c2 + first, queue.c3 + first,
                    queue.c4 + first });

    // The reads past the counts take whatever lines and taps the padding holds.
    lfoMath.reads (lines.ring(), queue.lineStart, taps, queue.reads, numSamples * ReadQueue::allpassReads);
    lfoMath.reads (lines.ring(), queue.lineStart + first, taps.from (first), queue.reads + first, count);

    // Until the lines have moved on past every read since a reset, the reads that reach before it
    // take what lies there as 0.
    if (! lines.holdsEveryRead())
    {
        lines.mendReadsBeforeReset (queue.lineStart, taps, queue.reads, numSamples * ReadQueue::allpassReads);
        lines.mendReadsBeforeReset (queue.lineStart + first, taps.from (first), queue.reads + first, count);
    }
}

template <bool allSounding> forcedinline void EnsembleUnit::mixSample (float a, float b, int k) noexcept
{
    const float* reads = readQueue.reads + readQueue.othersOf (k);
    const float* sines = lfoValues.firstSines (k);
    auto& sums = chunkSums;

    // The inputs, for the outputs and the feed-forward lines' pushes.
    chunkPushes.inputLeft[(size_t) k] = a;
    chunkPushes.inputRight[(size_t) k] = b;

    const auto chorusRow = (size_t) k * chorusLaneCount, lateRow = (size_t) k * lateLaneCount;
    chorusProducts<allSounding> (reads + readQueue.chorusFirst, k, sums.chorusLeft.data() + chorusRow,
                                 sums.chorusRight.data() + chorusRow);

    // Shared pan LFOs.
    lateProducts<allSounding> (reads + readQueue.lateFirst, k, sines[4], sines[5], sums.lateLeft.data() + lateRow,
                               sums.lateRight.data() + lateRow);
}

template <bool allSounding> forcedinline EnsembleUnit::FourMixes EnsembleUnit::sumFour (int k, int count) noexcept
{
    const auto& t = terms;
    const auto& sums = chunkSums;
    const size_t numChorus = numSoundingChorus<allSounding>(), numLate = numSoundingLate<allSounding>();
    const float* chorusRowsLeft = sums.chorusLeft.data() + (size_t) k * chorusLaneCount;
    const float* chorusRowsRight = sums.chorusRight.data() + (size_t) k * chorusLaneCount;
    const float* lateRowsLeft = sums.lateLeft.data() + (size_t) k * lateLaneCount;
    const float* lateRowsRight = sums.lateRight.data() + (size_t) k * lateLaneCount;

#if JUCE_USE_SSE_INTRINSICS
    // The voices' sums of the four samples side by side, the chorus voices' scaled by their norm,
    // and the wobble pairs' mix (mixWobblePairs) from their reads turned into one vector per line.
    const __m128 chorusNorm = _mm_set1_ps (t.chorusNorm);
    const __m128 chorusLeft = _mm_mul_ps (voiceSumsOfFour (chorusRowsLeft, chorusLaneCount, numChorus), chorusNorm);
    const __m128 chorusRight = _mm_mul_ps (voiceSumsOfFour (chorusRowsRight, chorusLaneCount, numChorus), chorusNorm);
    const __m128 lateLeft = voiceSumsOfFour (lateRowsLeft, lateLaneCount, numLate);
    const __m128 lateRight = voiceSumsOfFour (lateRowsRight, lateLaneCount, numLate);
    __m128 wobbleLeft = _mm_setzero_ps(), wobbleRight = _mm_setzero_ps();

    if (t.wobbleGain != 0.0f)
    {
        const float* reads = readQueue.reads + readQueue.othersOf (k) + readQueue.wobbleFirst;
        const int stride = readQueue.count;
        __m128 left1 = _mm_loadu_ps (reads), right1 = _mm_loadu_ps (reads + stride),
               left2 = _mm_loadu_ps (reads + 2 * stride), right2 = _mm_loadu_ps (reads + 3 * stride);
        _MM_TRANSPOSE4_PS (left1, right1, left2, right2);
        const __m128 half = _mm_set1_ps (0.5f), gain = _mm_set1_ps (t.wobbleGain);
        wobbleLeft = _mm_mul_ps (_mm_mul_ps (half, _mm_add_ps (left1, left2)), gain);
        wobbleRight = _mm_mul_ps (_mm_mul_ps (half, _mm_add_ps (right1, right2)), gain);
    }

    // Each sample's left and right side by side, for the recurrences (the lanes past a pair are left;
    // two more values each, so that every load stays inside).
    alignas (16) float chorus[12] {}, late[12] {}, wobble[12] {};
    _mm_store_ps (chorus, _mm_unpacklo_ps (chorusLeft, chorusRight));
    _mm_store_ps (chorus + 4, _mm_unpackhi_ps (chorusLeft, chorusRight));
    _mm_store_ps (late, _mm_unpacklo_ps (lateLeft, lateRight));
    _mm_store_ps (late + 4, _mm_unpackhi_ps (lateLeft, lateRight));
    _mm_store_ps (wobble, _mm_unpacklo_ps (wobbleLeft, wobbleRight));
    _mm_store_ps (wobble + 4, _mm_unpackhi_ps (wobbleLeft, wobbleRight));

    const auto pairAt = [] (const float* pairs) { return _mm_loadu_ps (pairs); };
    const auto finite = [] (__m128 x)
    {
        return _mm_and_ps (
            x, _mm_cmple_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), x), _mm_set1_ps (std::numeric_limits<float>::max())));
    };

    // Then, sample after sample, the late sum's smoothing and the DC blocker, left and right in
    // the lanes.
    __m128 lateSum = _mm_setr_ps (lateSumLeft, lateSumRight, lateSumLeft, lateSumRight);
    __m128 dcInput = _mm_setr_ps (dcLastInputLeft, dcLastInputRight, dcLastInputLeft, dcLastInputRight);
    __m128 dcOutput = _mm_setr_ps (dcLastOutputLeft, dcLastOutputRight, dcLastOutputLeft, dcLastOutputRight);
    const __m128 smoothing = _mm_set1_ps (t.lateSmoothing), lateGain = _mm_set1_ps (t.lateGain);
    const __m128d dcLanes = _mm_set1_pd (dcCoefficient);

    // Each sample's outputs, left and right in lanes 0 and 1; 0 past count.
    __m128 outputs0 = _mm_setzero_ps(), outputs1 = _mm_setzero_ps(), outputs2 = _mm_setzero_ps(),
           outputs3 = _mm_setzero_ps();

    // Inlined, so that the states and outputs stay in registers.
    const auto run = [&] (bool flushOutputs) ZEL_INLINED_LAMBDA
    {
        // Lanes 0 and 1 of an output that is not a finite number; the blocker's outputs keep 0 in
        // lanes 2 and 3.
        __m128 unbounded = _mm_setzero_ps();

        const auto step = [&] (int i)
        {
            lateSum = _mm_add_ps (lateSum, _mm_mul_ps (_mm_sub_ps (pairAt (late + 2 * i), lateSum), smoothing));

            // Combine.
            const __m128 x = _mm_add_ps (_mm_add_ps (pairAt (wobble + 2 * i), _mm_mul_ps (lateGain, lateSum)),
                                         pairAt (chorus + 2 * i));

            // DC blocker.
            const __m128 y =
                _mm_cvtpd_ps (_mm_mul_pd (_mm_cvtps_pd (_mm_sub_ps (_mm_add_ps (x, dcOutput), dcInput)), dcLanes));
            dcInput = finite (x);
            dcOutput = flushOutputs ? finite (y) : y;
            unbounded = _mm_or_ps (unbounded, _mm_cmpnle_ps (_mm_andnot_ps (_mm_set1_ps (-0.0f), y),
                                                             _mm_set1_ps (std::numeric_limits<float>::max())));
            return y;
        };

        // count is 1 .. 4.
        outputs0 = step (0);

        if (count > 1)
            outputs1 = step (1);

        if (count > 2)
            outputs2 = step (2);

        if (count > 3)
            outputs3 = step (3);

        return _mm_movemask_ps (unbounded) == 0;
    };

    // The outputs are finite but for a wild input: the blocker runs without flushing them, off its
    // feedback path, and only a run that met one is taken again from its start with the flush.
    const __m128 lateSumBefore = lateSum, dcInputBefore = dcInput, dcOutputBefore = dcOutput;

    if (! run (false))
    {
        lateSum = lateSumBefore;
        dcInput = dcInputBefore;
        dcOutput = dcOutputBefore;
        run (true);
    }

    lateSumLeft = _mm_cvtss_f32 (lateSum);
    lateSumRight = _mm_cvtss_f32 (_mm_shuffle_ps (lateSum, lateSum, _MM_SHUFFLE (1, 1, 1, 1)));
    dcLastInputLeft = _mm_cvtss_f32 (dcInput);
    dcLastInputRight = _mm_cvtss_f32 (_mm_shuffle_ps (dcInput, dcInput, _MM_SHUFFLE (1, 1, 1, 1)));
    dcLastOutputLeft = _mm_cvtss_f32 (dcOutput);
    dcLastOutputRight = _mm_cvtss_f32 (_mm_shuffle_ps (dcOutput, dcOutput, _MM_SHUFFLE (1, 1, 1, 1)));

    const __m128 outputs01 = _mm_movelh_ps (outputs0, outputs1), outputs23 = _mm_movelh_ps (outputs2, outputs3);
    return { _mm_shuffle_ps (outputs01, outputs23, _MM_SHUFFLE (2, 0, 2, 0)),
             _mm_shuffle_ps (outputs01, outputs23, _MM_SHUFFLE (3, 1, 3, 1)) };
#else
    float chorusLeft[4], chorusRight[4], lateLeft[4], lateRight[4];
    FourMixes mixes {};

    for (size_t i = 0; i < 4; ++i)
    {
        chorusLeft[i] = chorusRight[i] = lateLeft[i] = lateRight[i] = 0.0f;

        for (size_t v = 0; v < numChorus; ++v)
        {
            chorusLeft[i] += chorusRowsLeft[i * chorusLaneCount + v];
            chorusRight[i] += chorusRowsRight[i * chorusLaneCount + v];
        }

        for (size_t v = 0; v < numLate; ++v)
        {
            lateLeft[i] += lateRowsLeft[i * lateLaneCount + v];
            lateRight[i] += lateRowsRight[i * lateLaneCount + v];
        }

        chorusLeft[i] *= t.chorusNorm;
        chorusRight[i] *= t.chorusNorm;
    }

    // Then, sample after sample, the late sum's smoothing and the DC blocker.
    for (int i = 0; i < count; ++i)
    {
        const auto at = (size_t) (k + i);
        lateSumLeft += (lateLeft[i] - lateSumLeft) * t.lateSmoothing;
        lateSumRight += (lateRight[i] - lateSumRight) * t.lateSmoothing;

        float wobbleLeft = 0.0f, wobbleRight = 0.0f;
        mixWobblePairs (readQueue.reads + readQueue.othersOf ((int) at) + readQueue.wobbleFirst, wobbleLeft,
                        wobbleRight);

        // Combine.
        const float xLeft = wobbleLeft + t.lateGain * lateSumLeft + chorusLeft[i];
        const float xRight = wobbleRight + t.lateGain * lateSumRight + chorusRight[i];

        // DC blocker.
        const float yLeft = (float) ((xLeft + dcLastOutputLeft - dcLastInputLeft) * dcCoefficient);
        const float yRight = (float) ((xRight + dcLastOutputRight - dcLastInputRight) * dcCoefficient);
        dcLastInputLeft = finiteOr (xLeft, 0.0f);
        dcLastInputRight = finiteOr (xRight, 0.0f);
        dcLastOutputLeft = finiteOr (yLeft, 0.0f);
        dcLastOutputRight = finiteOr (yRight, 0.0f);
        mixes.left[i] = yLeft;
        mixes.right[i] = yRight;
    }

    return mixes;
#endif
}

forcedinline void EnsembleUnit::diffuseFour (int k, const FourMixes& mixes) noexcept
{
    const auto& t = terms;
    auto& c = chunkMix;
    const float* delayed = readQueue.reads + ReadQueue::allpassReads * k; // the diffusers' lines
    float* pushes = chunkPushes.allpasses.data() + k;
    float* saturatedLeft = c.saturatedLeft.data() + k;
    float* saturatedRight = c.saturatedRight.data() + k;

#if JUCE_USE_SSE_INTRINSICS
    // The four samples in the lanes, each diffuser's delayed samples turned into one vector.
    __m128 delayed0 = _mm_loadu_ps (delayed), delayed1 = _mm_loadu_ps (delayed + 4),
           delayed2 = _mm_loadu_ps (delayed + 8), delayed3 = _mm_loadu_ps (delayed + 12);
    _MM_TRANSPOSE4_PS (delayed0, delayed1, delayed2, delayed3);
    const __m128 yLeft = mixes.left, yRight = mixes.right;

    // allpassStep in the lanes.
    const auto step = [] (__m128 delayedLanes, __m128 input, float gain, float* push)
    {
        const __m128 g = _mm_set1_ps (gain);
        const __m128 y = _mm_sub_ps (delayedLanes, _mm_mul_ps (g, input));
        _mm_storeu_ps (push, clampSampleLanes (_mm_add_ps (input, _mm_mul_ps (g, y))));
        return clampSampleLanes (y);
    };

    // Diffusion.
    const __m128 d1 = step (delayed0, yLeft, t.allpassGain[0], pushes);
    const __m128 d3 = step (delayed2, d1, t.allpassGain[2], pushes + 2 * maxChunk);
    const __m128 d2 = step (delayed1, yRight, t.allpassGain[1], pushes + maxChunk);
    const __m128 d4 = step (delayed3, d2, t.allpassGain[3], pushes + 3 * maxChunk);
    const __m128 diffusion = _mm_set1_ps (t.diffusion);
    const __m128 uLeft = _mm_add_ps (yLeft, _mm_mul_ps (_mm_sub_ps (d3, yLeft), diffusion));
    const __m128 uRight = _mm_add_ps (yRight, _mm_mul_ps (_mm_sub_ps (d4, yRight), diffusion));

    // Saturation; below the first stage it adds nothing, so the shaper is skipped.
    if (t.saturation == 0.0f)
    {
        _mm_storeu_ps (saturatedLeft, uLeft);
        _mm_storeu_ps (saturatedRight, uRight);
        return;
    }

    alignas (16) float driven[8], shaped[8];
    const __m128 drive = _mm_set1_ps (t.drive);
    _mm_store_ps (driven, _mm_mul_ps (drive, uLeft));
    _mm_store_ps (driven + 4, _mm_mul_ps (drive, uRight));
    lfoMath.saturators (driven, shaped, 8);

    const __m128 norm = _mm_set1_ps (t.saturationNorm), saturation = _mm_set1_ps (t.saturation);
    _mm_storeu_ps (
        saturatedLeft,
        _mm_add_ps (uLeft, _mm_mul_ps (_mm_sub_ps (_mm_mul_ps (_mm_load_ps (shaped), norm), uLeft), saturation)));
    _mm_storeu_ps (
        saturatedRight,
        _mm_add_ps (uRight, _mm_mul_ps (_mm_sub_ps (_mm_mul_ps (_mm_load_ps (shaped + 4), norm), uRight), saturation)));
#else
    for (int i = 0; i < 4; ++i, delayed += ReadQueue::allpassReads)
    {
        const float yLeft = mixes.left[i], yRight = mixes.right[i];
        const float d1 = allpassStep (delayed[0], yLeft, t.allpassGain[0], pushes[i]);
        const float d3 = allpassStep (delayed[2], d1, t.allpassGain[2], pushes[i + 2 * maxChunk]);
        const float d2 = allpassStep (delayed[1], yRight, t.allpassGain[1], pushes[i + maxChunk]);
        const float d4 = allpassStep (delayed[3], d2, t.allpassGain[3], pushes[i + 3 * maxChunk]);
        const float uLeft = yLeft + (d3 - yLeft) * t.diffusion;
        const float uRight = yRight + (d4 - yRight) * t.diffusion;
        saturatedLeft[i] = uLeft;
        saturatedRight[i] = uRight;

        if (t.saturation != 0.0f)
        {
            saturatedLeft[i] =
                uLeft + (ensemble::tanhOfSample (t.drive * uLeft) * t.saturationNorm - uLeft) * t.saturation;
            saturatedRight[i] =
                uRight + (ensemble::tanhOfSample (t.drive * uRight) * t.saturationNorm - uRight) * t.saturation;
        }
    }
#endif
}

forcedinline void EnsembleUnit::feedSaturator (int k) noexcept
{
    const auto& t = terms;
    chunkPushes.lateFeedbackLeft[(size_t) k] = t.lateFeedback * saturatorFeedbackLeft;
    chunkPushes.lateFeedbackRight[(size_t) k] = t.lateFeedback * saturatorFeedbackRight;

    // Once it has died away, tanh (0) needs no call. The tanh of every number is finite, so only a
    // NaN sum falls back to 0: the check waits for the sum rather than the tanh, which the next
    // sample's sum waits for.
    const float feedbackLeft = t.lateFeedback * chunkMix.saturatedLeft[(size_t) k] + 0.74f * saturatorFeedbackLeft;
    const float feedbackRight = t.lateFeedback * chunkMix.saturatedRight[(size_t) k] + 0.74f * saturatorFeedbackRight;
    const float shapedLeft = feedbackLeft != 0.0f ? ensemble::tanhOfSample (feedbackLeft) : feedbackLeft;
    const float shapedRight = feedbackRight != 0.0f ? ensemble::tanhOfSample (feedbackRight) : feedbackRight;
    saturatorFeedbackLeft = std::isnan (feedbackLeft) ? 0.0f : shapedLeft;
    saturatorFeedbackRight = std::isnan (feedbackRight) ? 0.0f : shapedRight;
}

forcedinline void EnsembleUnit::outputFour (const float* wetMixes, int k, float* outLeft, float* outRight) noexcept
{
    const auto& t = terms;
    const auto& c = chunkMix;
    const float* inLeft = chunkPushes.inputLeft.data() + k;
    const float* inRight = chunkPushes.inputRight.data() + k;
    const float* reads = readQueue.reads + readQueue.othersOf (k); // the feedback pairs' come first
    const int readStride = readQueue.count;
    float* pushes = chunkPushes.feedbackPairs.data() + k;

#if JUCE_USE_SSE_INTRINSICS
    // The feedback pairs' reads of the four samples turned into one vector for each line: pair 1's
    // left and right, then pair 2's.
    __m128 left1 = _mm_loadu_ps (reads), right1 = _mm_loadu_ps (reads + readStride),
           left2 = _mm_loadu_ps (reads + 2 * readStride), right2 = _mm_loadu_ps (reads + 3 * readStride);
    _MM_TRANSPOSE4_PS (left1, right1, left2, right2);
    const __m128 a = _mm_loadu_ps (inLeft), b = _mm_loadu_ps (inRight);

    // mixFeedbackPairs in the lanes.
    const __m128 feedback1 = _mm_set1_ps (ensemble::feedbackPairTable[0].feedback);
    const __m128 feedback2 = _mm_set1_ps (ensemble::feedbackPairTable[1].feedback);
    _mm_storeu_ps (pushes, clampSampleLanes (_mm_add_ps (_mm_mul_ps (feedback1, left1), a)));
    _mm_storeu_ps (pushes + maxChunk, clampSampleLanes (_mm_add_ps (_mm_mul_ps (feedback1, right1), b)));
    _mm_storeu_ps (pushes + 2 * maxChunk, clampSampleLanes (_mm_add_ps (_mm_mul_ps (feedback2, left2), a)));
    _mm_storeu_ps (pushes + 3 * maxChunk, clampSampleLanes (_mm_add_ps (_mm_mul_ps (feedback2, right2), b)));
    const __m128 zero = _mm_setzero_ps(), half = _mm_set1_ps (0.5f);
    const __m128 pairLeft = _mm_mul_ps (_mm_add_ps (_mm_add_ps (zero, left1), left2), half);
    const __m128 pairRight = _mm_mul_ps (_mm_add_ps (_mm_add_ps (zero, right1), right2), half);

    const __m128 wet = _mm_loadu_ps (wetMixes), outGain = _mm_set1_ps (t.outGain), pairs = _mm_set1_ps (pairGain);
    const auto outputOf = [&] (__m128 in, const float* saturated, __m128 pair)
    {
        const __m128 wetSignal = _mm_add_ps (_mm_mul_ps (outGain, _mm_loadu_ps (saturated)), _mm_mul_ps (pairs, pair));
        return clampSampleLanes (_mm_add_ps (in, _mm_mul_ps (wet, wetSignal)));
    };

    _mm_storeu_ps (outLeft, outputOf (a, c.saturatedLeft.data() + k, pairLeft));
    _mm_storeu_ps (outRight, outputOf (b, c.saturatedRight.data() + k, pairRight));
#else
    for (int i = 0; i < 4; ++i, reads += readStride)
    {
        const auto at = (size_t) (k + i);
        float pairLeft = 0.0f, pairRight = 0.0f, samplePushes[4];
        mixFeedbackPairs (reads, inLeft[i], inRight[i], pairLeft, pairRight, samplePushes);

        for (int line = 0; line < 4; ++line)
            pushes[line * maxChunk + i] = samplePushes[line];

        outLeft[i] = clampSample (inLeft[i] + wetMixes[i] * (t.outGain * c.saturatedLeft[at] + pairGain * pairLeft));
        outRight[i] =
            clampSample (inRight[i] + wetMixes[i] * (t.outGain * c.saturatedRight[at] + pairGain * pairRight));
    }
#endif
}

template <int numLanes>
forcedinline void EnsembleUnit::writeLineRunsAhead (const float* values, int firstLine, int numSamples) noexcept
{
    const size_t lineLength = (size_t) lines.lineLength();

    for (int k = 0; k < numSamples;)
    {
#if JUCE_USE_SSE_INTRINSICS
        // Each line's four samples in one store, the latest first as the ring runs.
        if (k + 4 <= numSamples && lines.runFits (k, 4))
        {
            float* run = lines.aheadSlot (firstLine, k + 3);

            for (int lane = 0; lane < numLanes; ++lane, run += lineLength)
            {
                const __m128 four = _mm_loadu_ps (values + lane * maxChunk + k);
                _mm_storeu_ps (run, _mm_shuffle_ps (four, four, _MM_SHUFFLE (0, 1, 2, 3)));
            }

            k += 4;
            continue;
        }
#endif

        float* slot = lines.aheadSlot (firstLine, k);

        for (int lane = 0; lane < numLanes; ++lane, slot += lineLength)
            *slot = values[lane * maxChunk + k];

        ++k;
    }
}

template <bool allSounding>
forcedinline void EnsembleUnit::processChunk (float* left, float* right, const float* wetMixes, int numSamples) noexcept
{
    const int n = numSamples;
    auto& values = lfoValues;

    // The phases and the sines that follow from them alone, for every sample in one batch.
    stepFirstPhases<allSounding> (n);
    lfoMath.sines (values.angles, values.sines, n * values.firstStride);

    // The chorus voices' pans, their B phases and the feed-forward lines' pushes, written ahead: a
    // sample's reads reach back at least one sample, so no read of the chunk meets a later push.
    stepChorusPans<allSounding> (n);

    writeChorusPushes (left, right, n);
    writeWobblePushes (left, right, n);

    lfoMath.sines (values.anglesB, values.sinesB, n * values.secondStride);

    for (int k = 0; k < n; ++k)
        storeChorusLimitInputs<allSounding> (k);

    lfoMath.tanhs (values.limitIn, values.limitOut, n * values.secondStride);

    // Every read of the chunk at once: its delays, then its taps in one batch, then the reads.
    for (int k = 0; k < n; ++k)
    {
        queueFeedbackReads (k);
        queueChorusReads<allSounding> (k);
        queueLateReads<allSounding> (k);
        queueWobbleReads (k);
    }

    readQueued (n);

    // Then what each sample makes of them: its voices' products; every four samples their sums,
    // the late smoothing and the DC blocker in turn, then the diffusers and the saturation side by
    // side; and the saturated feedback four samples behind, so that its tanhs, one after another,
    // run among the next samples' steps.
    for (int k = 0; k < n; ++k)
    {
        mixSample<allSounding> (left[k], right[k], k);

        if ((k & 3) == 3)
            diffuseFour (k - 3, sumFour<allSounding> (k - 3, 4));

        if (k >= 4)
            feedSaturator (k - 4);
    }

    // The last samples, a group short of four in lanes with the ones past them left.
    if ((n & 3) != 0)
        diffuseFour (n & ~3, sumFour<allSounding> (n & ~3, n & 3));

    for (int k = std::max (0, n - 4); k < n; ++k)
        feedSaturator (k);

    // The feedback pairs and the outputs four samples at a time; a last group short of four
    // through a copy, so that nothing past the chunk is read or written.
    for (int k = 0; k < n; k += 4)
    {
        if (k + 4 <= n)
        {
            outputFour (wetMixes + k, k, left + k, right + k);
            continue;
        }

        alignas (16) float wet[4] {}, outLeft[4], outRight[4];
        std::copy (wetMixes + k, wetMixes + n, wet);
        outputFour (wet, k, outLeft, outRight);
        std::copy (outLeft, outLeft + (n - k), left + k);
        std::copy (outRight, outRight + (n - k), right + k);
    }

    // The recurrent lines' pushes: every read of the chunk reaches back further than the chunk is
    // long on these lines (see prepare), so their reads are all in and none of them needed these.
    writeLatePushes (n);
    writeLineRunsAhead<4> (chunkPushes.feedbackPairs.data(), LineBank::feedbackLines, n);
    writeLineRunsAhead<4> (chunkPushes.allpasses.data(), LineBank::allpassLines, n);

    lines.advance (n);
}

forcedinline void EnsembleUnit::runChunk (float* left, float* right, const float* wetMixes, int numSamples) noexcept
{
    if (terms.numSoundingChorus == numChorusVoices && terms.numSoundingLate == numLateVoices)
        processChunk<true> (left, right, wetMixes, numSamples);
    else
        processChunk<false> (left, right, wetMixes, numSamples);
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

ZEL_AVX_TARGET void EnsembleUnit::processBlockWide (float* left, float* right, const float* mixValues,
                                                    const float* amountTargets, int numSamples) noexcept
{
    processSamples (left, right, mixValues, amountTargets, numSamples);
}

int EnsembleUnit::steadySamples (const float* amountTargets, int numSamples) const noexcept
{
    // The amount must stand at the value its terms and the pitch ratios were set for.
    const float target = amount.getTargetValue();

    if (! prepared || amount.isSmoothing() || c01 (target) != terms.amount || ratiosAmount != terms.amount)
        return 0;

    const int limit = std::min (numSamples, chunkLength);
    int run = 0;

    while (run < limit && amountTargets[run] == target)
        ++run;

    return run;
}

forcedinline void EnsembleUnit::processSamples (float* left, float* right, const float* mixValues,
                                                const float* amountTargets, int numSamples) noexcept
{
    for (int i = 0; i < numSamples;)
    {
        const int run = steadySamples (amountTargets + i, numSamples - i);

        if (run == 0)
        {
            mix.setCurrentAndTargetValue (mixValues[i]);
            amount.setTargetValue (amountTargets[i]);
            processOne (left[i], right[i], left + i, right + i);
            ++i;
            continue;
        }

        // As processOne would take them: the mix set without a ramp, the amount's target as it stands.
        float wetMixes[maxChunk];

        for (int k = 0; k < run; ++k)
            wetMixes[k] = c01 (mixValues[i + k]);

        mix.setCurrentAndTargetValue (mixValues[i + run - 1]);

        for (int k = 0; k < run; ++k)
            if (--refreshCountdown < 1)
                refreshCountdown = 32; // the ratios stand at the amount already

        runChunk (left + i, right + i, wetMixes, run);
        i += run;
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

    refreshPitchRatios (m);

    float left = a, right = b;
    runChunk (&left, &right, &wetMix, 1);
    *leftOut = left;
    *rightOut = right;
}
} // namespace zel
