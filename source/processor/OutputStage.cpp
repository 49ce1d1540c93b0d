#include "processor/OutputStage.h"

#include "dsp/DspMath.h"
#include "dsp/Saturation.h"
#include "processor/CharacterNoiseTable.h"

#include <limits>

namespace
{
// -0.01 dBFS: the limiter starts reducing here.
const float limiterThreshold = std::pow (10.0f, -0.0005f);
// -0.003 dBFS: nothing finite leaves the limiter above this.
const float limiterCeiling = std::pow (10.0f, -0.00015f);

/** Where a linear smoother will stand after numSamples steps, without advancing it. */
float valueAfter (const juce::SmoothedValue<float>& smoother, int numSamples)
{
    if (! smoother.isSmoothing())
        return smoother.getTargetValue();

    auto copy = smoother;
    copy.skip (numSamples);
    return copy.getCurrentValue();
}

#if JUCE_USE_SSE_INTRINSICS
/** The stereo output filters with both channels in one SSE register: the bleed, each channel's
    low-pass in float and DC blocker in double, lane for lane the arithmetic of BasicBiquadState;
    a non-finite result becomes 0 and marks its channel poisoned. */
void runStereoOutputFilters (float* left, float* right, int numSamples, const float* lowPass, const double* dcBlock,
                             std::array<zel::BiquadState, 2>& lowPassStates,
                             std::array<zel::BasicBiquadState<double>, 2>& dcStates, std::array<bool, 2>& poisoned)
{
    const __m128 b0 = _mm_set1_ps (lowPass[0]), b1 = _mm_set1_ps (lowPass[1]), b2 = _mm_set1_ps (lowPass[2]);
    const __m128 a1 = _mm_set1_ps (lowPass[3]), a2 = _mm_set1_ps (lowPass[4]);
    const __m128d d0 = _mm_set1_pd (dcBlock[0]), d1 = _mm_set1_pd (dcBlock[1]), d2 = _mm_set1_pd (dcBlock[2]);
    const __m128d e1 = _mm_set1_pd (dcBlock[3]), e2 = _mm_set1_pd (dcBlock[4]);
    const __m128 largest = _mm_set1_ps (std::numeric_limits<float>::max());
    const __m128 magnitudeBits = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));

    __m128 s1 = _mm_setr_ps (lowPassStates[0].s1, lowPassStates[1].s1, 0.0f, 0.0f);
    __m128 s2 = _mm_setr_ps (lowPassStates[0].s2, lowPassStates[1].s2, 0.0f, 0.0f);
    __m128d t1 = _mm_setr_pd (dcStates[0].s1, dcStates[1].s1);
    __m128d t2 = _mm_setr_pd (dcStates[0].s2, dcStates[1].s2);
    __m128 finiteSoFar = _mm_castsi128_ps (_mm_set1_epi32 (-1));

    for (int k = 0; k < numSamples; ++k)
    {
        const float l = left[k], r = right[k];
        const __m128 x = _mm_setr_ps (l + 0.001f * r, r + 0.001f * l, 0.0f, 0.0f);

        // Low-pass, transposed direct form II.
        const __m128 y = _mm_add_ps (_mm_mul_ps (b0, x), s1);
        s1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (b1, x), _mm_mul_ps (a1, y)), s2);
        s2 = _mm_sub_ps (_mm_mul_ps (b2, x), _mm_mul_ps (a2, y));

        // DC blocker in double.
        const __m128d wide = _mm_cvtps_pd (y);
        const __m128d z = _mm_add_pd (_mm_mul_pd (d0, wide), t1);
        t1 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (d1, wide), _mm_mul_pd (e1, z)), t2);
        t2 = _mm_sub_pd (_mm_mul_pd (d2, wide), _mm_mul_pd (e2, z));

        // Non-finite results become 0.
        const __m128 out = _mm_cvtpd_ps (z);
        const __m128 finite = _mm_cmple_ps (_mm_and_ps (out, magnitudeBits), largest);
        finiteSoFar = _mm_and_ps (finiteSoFar, finite);
        const __m128 safe = _mm_and_ps (out, finite);
        left[k] = _mm_cvtss_f32 (safe);
        right[k] = _mm_cvtss_f32 (_mm_shuffle_ps (safe, safe, _MM_SHUFFLE (1, 1, 1, 1)));
    }

    alignas (16) float lowPassOut[2][4];
    alignas (16) double dcOut[2][2];
    _mm_store_ps (lowPassOut[0], s1);
    _mm_store_ps (lowPassOut[1], s2);
    _mm_store_pd (dcOut[0], t1);
    _mm_store_pd (dcOut[1], t2);

    for (size_t ch = 0; ch < 2; ++ch)
    {
        lowPassStates[ch].s1 = lowPassOut[0][ch];
        lowPassStates[ch].s2 = lowPassOut[1][ch];
        dcStates[ch].s1 = dcOut[0][ch];
        dcStates[ch].s2 = dcOut[1][ch];
    }

    const int finiteLanes = _mm_movemask_ps (finiteSoFar);
    poisoned[0] = poisoned[0] || (finiteLanes & 1) == 0;
    poisoned[1] = poisoned[1] || (finiteLanes & 2) == 0;
}
#endif

/** Multiplies the first numCh channels by a ramp from start to end over the block. */
void applyGainRamp (juce::AudioBuffer<float>& buffer, int numCh, int numSamples, float start, float end)
{
    for (int ch = 0; ch < numCh; ++ch)
    {
        auto* data = buffer.getWritePointer (ch);
        const float step = (end - start) / (float) numSamples;

        for (int k = 0; k < numSamples; ++k)
            data[k] *= start + (float) k * step;
    }
}
} // namespace

zel::OutputStage::OutputStage()
{
    // Built here so the audio thread never pays for it.
    juce::ignoreUnused (characterNoiseTable());
}

float zel::OutputStage::limiterReleaseCoefficientFor (int mode, float sampleRate) noexcept
{
    const float tau = mode == 2 ? 0.01f : 0.15f;
    return timeConstantPole (tau, juce::jmax (1.0f, sampleRate));
}

void zel::OutputStage::prepare (double sampleRate, int blockCapacity, const Settings& newSettings)
{
    settings = newSettings;

    dryBuffer.setSize (2, blockCapacity, false, false, true);

    using ArrayCoefficients = juce::dsp::IIR::ArrayCoefficients<float>;
    tubePreEmphasisCoefficients =
        new juce::dsp::IIR::Coefficients<float> (ArrayCoefficients::makePeakFilter (sampleRate, 1500.0, 0.707f, 1.0f));
    tubeDeEmphasisCoefficients =
        new juce::dsp::IIR::Coefficients<float> (ArrayCoefficients::makePeakFilter (sampleRate, 5500.0, 3.0f, 1.0f));
    antiAliasCoefficients =
        juce::dsp::IIR::Coefficients<float>::makeLowPass (sampleRate, juce::jmin (0.49 * sampleRate, 20000.0), 0.707);
    dcCoefficients = juce::dsp::IIR::Coefficients<double>::makeHighPass (sampleRate, 10.0, 0.707);

    for (size_t ch = 0; ch < 2; ++ch)
    {
        tubePreEmphasis[ch].coefficients = tubePreEmphasisCoefficients;
        tubeDeEmphasis[ch].coefficients = tubeDeEmphasisCoefficients;
    }

    inputGainSmoother.reset (sampleRate, 0.02f);
    outputGainSmoother.reset (sampleRate, 0.02f);
    bypassGain.reset (sampleRate, 0.025f);
    tubeAmount.reset (sampleRate, 0.02f);
    limiterMix.reset (sampleRate, 0.023f);
    limiterRelease.reset (sampleRate, 0.023f);

    const int mode = settings.clipMode;
    inputGainSmoother.setCurrentAndTargetValue (gainFromDb (settings.inputGainDb));
    outputGainSmoother.setCurrentAndTargetValue (gainFromDb (settings.outputGainDb));
    tubeAmount.setCurrentAndTargetValue (settings.tubeMixPercent / 100.0f);
    bypassGain.setCurrentAndTargetValue (settings.bypass ? 0.0f : 1.0f);
    limiterMix.setCurrentAndTargetValue (mode != 0 ? 1.0f : 0.0f);

    limiterReleaseCoefficient = limiterReleaseCoefficientFor (mode, (float) sampleRate);
    limiterModeCache = mode;
    limiterRelease.setCurrentAndTargetValue (limiterReleaseCoefficient);

    limiterRateCache = 0.0f;
    tubeAmountCache = std::numeric_limits<float>::quiet_NaN();

    reset();
}

void zel::OutputStage::reset() noexcept
{
    for (auto* pair : { &tubePreEmphasis, &tubeDeEmphasis })
        for (auto& filter : *pair)
            filter.reset();

    for (auto& state : antiAliasLowPass)
        state.reset();

    for (auto& state : dcBlocker)
        state.reset();

    limiterGain = { 1.0f, 1.0f };
}

void zel::OutputStage::captureDry (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    for (int ch = 0; ch < numChannels; ++ch)
        dryBuffer.copyFrom (ch, 0, buffer, ch, 0, numSamples);
}

void zel::OutputStage::setTargets (const Settings& newSettings, float sampleRate) noexcept
{
    settings = newSettings;

    inputGainSmoother.setTargetValue (gainFromDb (settings.inputGainDb));
    outputGainSmoother.setTargetValue (gainFromDb (settings.outputGainDb));
    tubeAmount.setTargetValue (settings.tubeMixPercent / 100.0f);
    bypassGain.setTargetValue (settings.bypass ? 0.0f : 1.0f);
    limiterMix.setTargetValue (settings.clipMode != 0 ? 1.0f : 0.0f);

    updateLimiterRelease (settings.clipMode, sampleRate);
}

void zel::OutputStage::processInput (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples, bool processed,
                                     float sampleRate) noexcept
{
    const float gStart = inputGainSmoother.getCurrentValue();
    inputGainSmoother.skip (numSamples);
    const float gEnd = inputGainSmoother.getCurrentValue();

    if (processed)
    {
        applyGainRamp (buffer, numChannels, numSamples, gStart, gEnd);
        updateTubeEmphasis (numSamples, sampleRate);
    }
}

void zel::OutputStage::processTube (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    runTubeStage (buffer, numChannels, numSamples, settings.rationalSaturation);
}

void zel::OutputStage::process (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    const bool stereo = numChannels == 2;

    if (settings.characterOn)
        runCharacterStage (buffer, numChannels, numSamples, settings.characterAmount, settings.rationalSaturation);

    runOutputFilters (buffer, numChannels, numSamples, stereo);

    const float oStart = outputGainSmoother.getCurrentValue();
    outputGainSmoother.skip (numSamples);
    applyGainRamp (buffer, numChannels, numSamples, oStart, outputGainSmoother.getCurrentValue());

    runLimiter (buffer, numSamples, stereo);
    runBypassCrossfade (buffer, numChannels, numSamples);
}

void zel::OutputStage::advanceBypassed (int numSamples) noexcept
{
    tubeAmount.skip (numSamples);
    outputGainSmoother.skip (numSamples);
    bypassGain.skip (numSamples);
    limiterMix.skip (numSamples);
    limiterGain = { 1.0f, 1.0f };
}

void zel::OutputStage::runTubeStage (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples,
                                     bool rational) noexcept
{
    if (tubeAmount.getTargetValue() <= 0.0f && tubeAmount.getCurrentValue() <= 0.0f)
    {
        tubeAmount.skip (numSamples);
        return;
    }

    const bool ramping = tubeAmount.isSmoothing();
    const int channels = juce::jmin (numChannels, 2);
    float drive = 0.0f, makeUp = 1.0f;

    // 0.65 m up to the middle, reaching 1 at m = 1; -8.4 dB of make-up at full amount.
    const auto setAmount = [&drive, &makeUp] (float m)
    {
        drive = juce::jlimit (0.0f, 1.0f, m <= 0.5f ? m * 0.5f * 1.3f : (m - 0.5f) * 1.35f + 0.325f);
        makeUp = gainFromDb (-8.4f * m);
    };

    setAmount (tubeAmount.getCurrentValue());

    for (int i = 0; i < numSamples; ++i)
    {
        if (ramping)
            setAmount (tubeAmount.getNextValue());

        for (int ch = 0; ch < channels; ++ch)
        {
            float& sample = buffer.getWritePointer (ch)[i];
            const float x = sample;
            const float t = tubePreEmphasis[(size_t) ch].processSample (x) * (10.0f * drive + 1.0f);
            const float s = zel::saturate (t, rational);
            sample = tubeDeEmphasis[(size_t) ch].processSample (s * drive + (1.0f - drive) * x) * makeUp;
        }
    }
}

void zel::OutputStage::updateLimiterRelease (int mode, float sampleRate) noexcept
{
    if (mode == limiterModeCache && std::abs (sampleRate - limiterRateCache) <= 0.5f)
        return;

    limiterReleaseCoefficient = limiterReleaseCoefficientFor (mode, sampleRate);
    limiterRelease.setTargetValue (limiterReleaseCoefficient); // a change of mode glides over 23 ms
    limiterModeCache = mode;
    limiterRateCache = sampleRate;
}

void zel::OutputStage::updateTubeEmphasis (int numSamples, float sampleRate) noexcept
{
    const float t = valueAfter (tubeAmount, numSamples);

    if (std::isfinite (tubeAmountCache) && std::isfinite (tubeRateCache) && std::abs (tubeAmountCache - t) <= 0.0005f
        && std::abs (tubeRateCache - sampleRate) <= 0.5f)
        return;

    tubeAmountCache = t;
    tubeRateCache = sampleRate;
    const float a = juce::jlimit (0.0f, 1.0f, t);

    using ArrayCoefficients = juce::dsp::IIR::ArrayCoefficients<float>;
    *tubePreEmphasisCoefficients = ArrayCoefficients::makePeakFilter (
        (double) sampleRate, juce::jmin (0.45f * sampleRate, 1500.0f), 0.707f, zel::gainFromDb (4.0f * a));
    *tubeDeEmphasisCoefficients = ArrayCoefficients::makePeakFilter (
        (double) sampleRate, juce::jmin (0.45f * sampleRate, 5500.0f), 3.0f, zel::gainFromDb (-2.0f * a));
}

void zel::OutputStage::runCharacterStage (juce::AudioBuffer<float>& buffer, int numCh, int numSamples, float amount,
                                          bool rational) noexcept
{
    const auto& noise = zel::characterNoiseTable();

    for (int ch = 0; ch < numCh; ++ch)
    {
        auto* data = buffer.getWritePointer (ch);
        auto& seed = noiseSeeds[(size_t) (ch & 1)];
        const int row = (ch + 1) & 3;

        for (int k = 0; k < numSamples; ++k)
        {
            // The left channel walks row 1 by 709, the right channel row 2 by 858 steps per sample.
            seed += 149u * (uint32_t) ch + 709u;
            const int index = (int) (seed >> 21);
            const float frac = (float) (seed & 0x1FFFFFu) / 2097152.0f;
            const float n = noise.lookup (row, index, frac);
            data[k] = zel::biasedSaturate (data[k], 1.012f + 0.006f * n, 0.0016f * n, 0.014f * amount, rational);
        }
    }
}

void zel::OutputStage::runOutputFilters (juce::AudioBuffer<float>& buffer, int numCh, int numSamples,
                                         bool stereo) noexcept
{
    if (numCh <= 0 || antiAliasCoefficients == nullptr || dcCoefficients == nullptr)
        return;

    float* const channels[2] = { buffer.getWritePointer (0), stereo ? buffer.getWritePointer (1) : nullptr };

    if (stereo)
        runOutputFilters<2> (channels, numSamples);
    else
        runOutputFilters<1> (channels, numSamples);
}

template <int numChannels> void zel::OutputStage::runOutputFilters (float* const* channels, int numSamples) noexcept
{
    // Each channel's anti-alias low-pass and double-precision DC blocker, with the bleed of the
    // stereo pair first; the channels run side by side in one pass over the block.
    const float* lowPass = antiAliasCoefficients->getRawCoefficients();
    const double* dcBlock = dcCoefficients->getRawCoefficients();
    std::array<BiquadState, 2> lowPassStates = antiAliasLowPass;
    std::array<BasicBiquadState<double>, 2> dcStates = dcBlocker;
    std::array<bool, 2> poisoned { false, false };
    int k = 0;

#if JUCE_USE_SSE_INTRINSICS
    if constexpr (numChannels == 2)
    {
        runStereoOutputFilters (channels[0], channels[1], numSamples, lowPass, dcBlock, lowPassStates, dcStates,
                                poisoned);
        k = numSamples;
    }
#endif

    for (; k < numSamples; ++k)
    {
        std::array<float, 2> x {};

        if constexpr (numChannels == 2)
        {
            const float l = channels[0][k], r = channels[1][k];
            x = { l + 0.001f * r, r + 0.001f * l };
        }
        else
        {
            x[0] = channels[0][k];
        }

        for (size_t ch = 0; ch < (size_t) numChannels; ++ch)
        {
            const float narrow = lowPassStates[ch].process (lowPass, x[ch]);
            const float y = (float) dcStates[ch].process (dcBlock, (double) narrow);
            const bool finite = std::isfinite (y);
            poisoned[ch] = poisoned[ch] || ! finite;
            channels[ch][k] = finite ? y : 0.0f;
        }
    }

    for (size_t ch = 0; ch < (size_t) numChannels; ++ch)
    {
        // Tiny states snap to zero after the block; a non-finite input would otherwise stay in
        // the states for good.
        lowPassStates[ch].snapToZero();
        dcStates[ch].snapToZero();

        if (poisoned[ch])
        {
            lowPassStates[ch].reset();
            dcStates[ch].reset();
        }

        antiAliasLowPass[ch] = lowPassStates[ch];
        dcBlocker[ch] = dcStates[ch];
    }
}

void zel::OutputStage::runLimiter (juce::AudioBuffer<float>& buffer, int numSamples, bool stereo) noexcept
{
    if (limiterMix.getCurrentValue() <= 0.0f && limiterMix.getTargetValue() <= 0.0f)
    {
        limiterGain = { 1.0f, 1.0f };
        limiterMix.skip (numSamples);
        limiterRelease.skip (numSamples);
        return;
    }

    const bool mixRamping = limiterMix.isSmoothing();
    const bool releaseRamping = limiterRelease.isSmoothing();
    const int numChannels = stereo ? 2 : 1;
    std::array<float, 2> gain { limiterGain[0], stereo ? limiterGain[1] : 1.0f };
    float* const channels[2] = { buffer.getWritePointer (0), stereo ? buffer.getWritePointer (1) : nullptr };
    const float threshold = limiterThreshold, ceiling = limiterCeiling;
    float m = limiterMix.getCurrentValue();
    float f = limiterRelease.getCurrentValue();

    int k = 0;

#if JUCE_USE_SSE_INTRINSICS
    // Both channels in one register: the same arithmetic lane for lane.
    if (stereo)
    {
        const __m128 thresholdVec = _mm_set1_ps (threshold);
        const __m128 lowest = _mm_set1_ps (-ceiling), highest = _mm_set1_ps (ceiling);
        const __m128 one = _mm_set1_ps (1.0f);
        const __m128 magnitudeBits = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        __m128 previous = _mm_setr_ps (gain[0], gain[1], 1.0f, 1.0f);
        __m128 mix = _mm_set1_ps (m), release = _mm_set1_ps (f), keep = _mm_set1_ps (1.0f - f);

        for (; k < numSamples; ++k)
        {
            if (mixRamping)
                mix = _mm_set1_ps (m = limiterMix.getNextValue());

            if (releaseRamping)
            {
                f = limiterRelease.getNextValue();
                release = _mm_set1_ps (f);
                keep = _mm_set1_ps (1.0f - f);
            }

            const __m128 x = _mm_setr_ps (channels[0][k], channels[1][k], 0.0f, 0.0f);
            const __m128 magnitude = _mm_and_ps (x, magnitudeBits);
            const __m128 above = _mm_cmpgt_ps (magnitude, thresholdVec);
            const __m128 reduced =
                _mm_or_ps (_mm_and_ps (above, _mm_div_ps (thresholdVec, magnitude)), _mm_andnot_ps (above, one));

            // Instant attack; a smooth one-pole release.
            const __m128 recovering = _mm_cmpge_ps (reduced, previous);
            const __m128 released = _mm_add_ps (_mm_mul_ps (keep, reduced), _mm_mul_ps (release, previous));
            const __m128 g = _mm_or_ps (_mm_and_ps (recovering, released), _mm_andnot_ps (recovering, reduced));

            const __m128 y = _mm_min_ps (highest, _mm_max_ps (lowest, _mm_mul_ps (x, g)));
            const __m128 out = _mm_add_ps (x, _mm_mul_ps (_mm_sub_ps (y, x), mix));
            channels[0][k] = _mm_cvtss_f32 (out);
            channels[1][k] = _mm_cvtss_f32 (_mm_shuffle_ps (out, out, _MM_SHUFFLE (1, 1, 1, 1)));
            previous = g;
        }

        alignas (16) float lanes[4];
        _mm_store_ps (lanes, previous);
        gain = { lanes[0], lanes[1] };
    }
#endif

    for (; k < numSamples; ++k)
    {
        if (mixRamping)
            m = limiterMix.getNextValue();

        if (releaseRamping)
            f = limiterRelease.getNextValue();

        for (int ch = 0; ch < numChannels; ++ch)
        {
            float& sample = channels[ch][k];
            const float x = sample;
            const float magnitude = std::abs (x);
            float g = magnitude > threshold ? threshold / magnitude : 1.0f;

            // Instant attack; a smooth one-pole release.
            if (g >= gain[(size_t) ch])
                g = (1.0f - f) * g + f * gain[(size_t) ch];

            const float y = juce::jlimit (-ceiling, ceiling, x * g);
            sample = x + (y - x) * m;
            gain[(size_t) ch] = g;
        }
    }

    limiterGain[0] = gain[0];

    if (stereo)
        limiterGain[1] = gain[1];

    if (! releaseRamping)
        limiterRelease.skip (numSamples);
}

void zel::OutputStage::runBypassCrossfade (juce::AudioBuffer<float>& buffer, int numCh, int numSamples) noexcept
{
    const bool ramping = bypassGain.isSmoothing();

    if (! ramping && bypassGain.getCurrentValue() >= 1.0f)
    {
        bypassGain.skip (numSamples);
        return;
    }

    for (int k = 0; k < numSamples; ++k)
    {
        const float b = juce::jlimit (0.0f, 1.0f, ramping ? bypassGain.getNextValue() : bypassGain.getCurrentValue());

        for (int ch = 0; ch < numCh; ++ch)
        {
            const float dry = dryBuffer.getSample (ch, k);
            float& y = buffer.getWritePointer (ch)[k];
            y = dry + (y - dry) * b;
        }
    }

    if (! ramping)
        bypassGain.skip (numSamples);
}
