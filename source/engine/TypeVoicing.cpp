// The delay-type voicing: filters, compander, warmth, phaser, saturation,
// bit and rate reduction and the Quartz shaper, inside the feedback loop; and the crossfade
// between two types when the type changes.

#include "engine/TypeVoicing.h"

#include "dsp/DspMath.h"

#if JUCE_USE_SSE_INTRINSICS
#include <emmintrin.h>
#endif

using zel::clamp01;

void zel::TypeVoicing::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    eightLanes = JUCE_USE_SSE_INTRINSICS && cpuHasAvx();
    sixteenLanes = eightLanes && cpuHasAvx512();
    c20 = 1.0f - timeConstantPole (0.02f, (float) juce::jmax (newSampleRate, 1000.0));
    c1 = 1.0f - timeConstantPole (0.001f, (float) juce::jmax (newSampleRate, 1000.0));

    for (auto& state : voicing)
        state.prepare (newSampleRate);

    typeFadeSmoother.reset (newSampleRate, 0.03);
    typeFadeSmoother.setCurrentAndTargetValue (typeFadeSmoother.getTargetValue());
    reset();
}

void zel::TypeVoicing::reset() noexcept
{
    for (auto& state : voicing)
        state.reset();

    activeIndex = 0;
    typeFadeActive = false;
    typeFadeCount = 0;
    lfoPhase = 0.0f;
    controlTickCountdown = 0;
    readLevel = 0.0f;
}

void zel::TypeVoicing::load (int type, bool snapFade) noexcept
{
    delayType = type;
    newDelayType = type;
    typeFadeActive = false;
    typeFadeCount = 0;
    requestedDelayType = -1;

    if (snapFade)
        typeFadeSmoother.setCurrentAndTargetValue (1.0f);

    voicing[(size_t) activeIndex].invalidateCachedControls();
}

void zel::TypeVoicing::requestType (int type) noexcept
{
    requestedDelayType = type;

    if (typeFadeActive && typeFadeCount > 0 && type != newDelayType)
    {
        if (type == delayType)
        {
            typeFadeActive = false;
            typeFadeCount = 0;
            typeFadeSmoother.setCurrentAndTargetValue (1.0f);
        }
        else
        {
            startFade (type);
        }
    }

    if (! typeFadeActive && type != delayType)
        startFade (type);
}

void zel::TypeVoicing::copyLeftPhaserToRight() noexcept
{
    for (auto& v : voicing)
    {
        v.phaserState[1] = v.phaserState[0];
        v.phaserFeedback[1] = v.phaserFeedback[0];
    }
}

zel::VoicedLanes zel::TypeVoicing::voiceReads (VoicingState& state, const DelayTypeTables& tables,
                                               const LoopSample& s) noexcept
{
    VoicedLanes out;
    voiceRun (state, tables, s,
              { &s.readL, &s.readR, &s.level, &s.lfoPhase, &s.tick, &out.wetL, &out.wetR, &out.loopL, &out.loopR, 1 });
    return out;
}

bool zel::TypeVoicing::processRun (const DelayTypeTables& tables, const LoopSample& s, float lfoStep,
                                   const float* readL, const float* readR, bool* ticks, float* wetL, float* wetR,
                                   float* loopL, float* loopR, int n, const TiltRun* tilt) noexcept
{
#ifdef ZEL_AVX_AVAILABLE
    if (eightLanes)
        return processRunVex (tables, s, lfoStep, readL, readR, ticks, wetL, wetR, loopL, loopR, n, tilt);
#endif

    return runClocksAndVoice (tables, s, lfoStep, readL, readR, ticks, wetL, wetR, loopL, loopR, n, tilt);
}

#ifdef ZEL_AVX_AVAILABLE
ZEL_AVX_TARGET bool zel::TypeVoicing::processRunVex (const DelayTypeTables& tables, const LoopSample& s, float lfoStep,
                                                     const float* readL, const float* readR, bool* ticks, float* wetL,
                                                     float* wetR, float* loopL, float* loopR, int n,
                                                     const TiltRun* tilt) noexcept
{
    return runClocksAndVoice (tables, s, lfoStep, readL, readR, ticks, wetL, wetR, loopL, loopR, n, tilt);
}
#endif

forcedinline bool zel::TypeVoicing::runClocksAndVoice (const DelayTypeTables& tables, const LoopSample& s,
                                                       float lfoStep, const float* readL, const float* readR,
                                                       bool* ticks, float* wetL, float* wetR, float* loopL,
                                                       float* loopR, int n, const TiltRun* tilt) noexcept
{
    // The read level, the control ticks and the LFO phases of the run, on local copies of their
    // states (the stores to the run's arrays can't alias those).
    std::array<float, VoicingRun::maxLength> level, phase;
    jassert (n <= VoicingRun::maxLength);
    const bool stereo = s.stereo;
    float followed = readLevel, lfo = lfoPhase;
    int countdown = controlTickCountdown;

    // stepReadLevel in three passes: the reads' levels four at a time, the follower sample by
    // sample (with the LFO), its limit to 0..1 four at a time.
    int i = 0;

#if JUCE_USE_SSE_INTRINSICS
    {
        const __m128 magnitudeBits = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)), half = _mm_set1_ps (0.5f);

        const auto magnitudes = [&] (const float* x) { return _mm_and_ps (_mm_loadu_ps (x), magnitudeBits); };

        if (stereo)
            for (; i + 4 <= n; i += 4)
                _mm_storeu_ps (level.data() + i,
                               _mm_mul_ps (_mm_add_ps (magnitudes (readL + i), magnitudes (readR + i)), half));
        else
            for (; i + 4 <= n; i += 4)
                _mm_storeu_ps (level.data() + i, magnitudes (readL + i));
    }
#endif

    for (; i < n; ++i)
        level[(size_t) i] = stereo ? (std::abs (readL[i]) + std::abs (readR[i])) * 0.5f : std::abs (readL[i]);

    // The follower and the LFO in one loop, so that their chains overlap. Only the phaser reads the
    // LFO's phases; the others just move it on.
    const bool keepPhases = tables.record->phasey;

#if JUCE_USE_SSE_INTRINSICS
    {
        // Both of the follower's steps, the one its comparison takes kept: no branch to mispredict
        // on a level that rises and falls from sample to sample.
        const __m128 upIn = _mm_set_ss (0.015f), upKept = _mm_set_ss (0.985f);
        const __m128 downIn = _mm_set_ss (0.0008f), downKept = _mm_set_ss (0.9992f);
        __m128 f = _mm_set_ss (followed);

        for (i = 0; i < n; ++i)
        {
            const __m128 x = _mm_load_ss (level.data() + i);
            const __m128 up = _mm_add_ss (_mm_mul_ss (upIn, x), _mm_mul_ss (upKept, f));
            const __m128 down = _mm_add_ss (_mm_mul_ss (downIn, x), _mm_mul_ss (downKept, f));
            const __m128 rising = _mm_cmpgt_ss (x, f);
            f = _mm_or_ps (_mm_and_ps (rising, up), _mm_andnot_ps (rising, down));
            _mm_store_ss (level.data() + i, f);

            const float p = stepLfo (lfo, lfoStep);

            if (keepPhases)
                phase[(size_t) i] = p;
        }

        followed = _mm_cvtss_f32 (f);
    }
#else
    for (i = 0; i < n; ++i)
    {
        const float x = level[(size_t) i];
        followed = x > followed ? 0.015f * x + 0.985f * followed : 0.0008f * x + 0.9992f * followed;
        level[(size_t) i] = followed;

        const float p = stepLfo (lfo, lfoStep);

        if (keepPhases)
            phase[(size_t) i] = p;
    }
#endif

    i = 0;

#if JUCE_USE_SSE_INTRINSICS
    // clamp01: the limits as the first operands, so a NaN passes through as std::clamp passes it.
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps (level.data() + i,
                       _mm_min_ps (_mm_set1_ps (1.0f), _mm_max_ps (_mm_setzero_ps(), _mm_loadu_ps (level.data() + i))));
#endif

    for (; i < n; ++i)
        level[(size_t) i] = clamp01 (level[(size_t) i]);

    // A tick every 8 samples, the first where the countdown runs out.
    for (int j = 0; j < n; ++j)
        ticks[j] = false;

    for (int j = juce::jmax (countdown, 1) - 1; j < n; j += 8)
        ticks[j] = true;

    countdown = countdown - n > 0 ? countdown - n : 8 - (n - juce::jmax (countdown, 1)) % 8;

    readLevel = followed;
    lfoPhase = lfo;
    controlTickCountdown = countdown;

    return voiceRun (voicing[(size_t) activeIndex], tables, s,
                     { readL, readR, level.data(), phase.data(), ticks, wetL, wetR, loopL, loopR, n, tilt });
}

void zel::TypeVoicing::startFade (int type) noexcept
{
    newDelayType = type;

    // The incoming state starts from silence.
    voicing[(size_t) (1 - activeIndex)].reset();

    typeFadeActive = true;
    const double warmUpSeconds = type == diffused ? 0.15 : 0.03;
    typeFadeCount = juce::jmax (1, (int) std::ceil (warmUpSeconds * sampleRate));
    typeFadeSmoother.setCurrentAndTargetValue (0.0f);
}

bool zel::TypeVoicing::advanceFade() noexcept
{
    if (! typeFadeActive)
        return false;

    // Warming: the incoming type runs unheard, then the 30 ms fade starts.
    if (typeFadeCount > 0)
    {
        if (--typeFadeCount == 0)
            typeFadeSmoother.setTargetValue (1.0f);

        return false;
    }

    if (typeFadeSmoother.isSmoothing())
        return false;

    activeIndex = 1 - activeIndex;
    delayType = newDelayType;
    typeFadeActive = false;

    if (requestedDelayType >= 0 && requestedDelayType != delayType)
        startFade (requestedDelayType);

    return true;
}
