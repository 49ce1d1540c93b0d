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
    low-pass in float and DC blocker in double, lane for lane the arithmetic of BasicBiquadState
    for a low-pass {c, 2c, c} and a high-pass {d, -2d, d} numerator: c x serves both b0 and b2,
    and the high-pass's d w is formed once and doubled, which multiplying by -2d gives exactly
    (its double products of float values never come near the denormal range). The block runs in chunks through an
    interleaved scratch (bleed and interleave four frames at a time, the recursion a frame at a
    time, then back apart), and leaves each channel's largest output magnitude in peaks. With
    positiveZeros, a -0 result leaves as +0.

    A non-finite result becomes 0 and marks its channel poisoned. The check needs no step of the
    recursion: once a result is non-finite, so is the double-precision state from then on (its
    magnitudes stay far from overflow otherwise); a finite double that overflows the float shows
    as an infinite peak. Either sends the block's channel through a second pass that zeroes it. */
forcedinline void runStereoOutputFilters (float* left, float* right, int numSamples, const float* lowPass,
                                          const double* dcBlock, std::array<zel::BiquadState, 2>& lowPassStates,
                                          std::array<zel::BasicBiquadState<double>, 2>& dcStates,
                                          std::array<bool, 2>& poisoned, std::array<float, 2>& peaks,
                                          bool positiveZeros)
{
    constexpr int chunk = 128;
    alignas (16) float frames[2 * chunk];

    const __m128 c = _mm_set1_ps (lowPass[0]), c2 = _mm_set1_ps (lowPass[1]);
    const __m128 a1 = _mm_set1_ps (lowPass[3]), a2 = _mm_set1_ps (lowPass[4]);
    const __m128d d = _mm_set1_pd (dcBlock[0]), e1 = _mm_set1_pd (dcBlock[3]), e2 = _mm_set1_pd (dcBlock[4]);
    const __m128 bleed = _mm_set1_ps (0.001f);
    const __m128 magnitudeBits = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    // Adding -0 changes nothing; adding +0 turns a -0 into +0 and changes nothing else.
    const float zero = positiveZeros ? 0.0f : -0.0f;
    const __m128 zeros = _mm_set1_ps (zero);

    __m128 s1 = _mm_setr_ps (lowPassStates[0].s1, lowPassStates[1].s1, 0.0f, 0.0f);
    __m128 s2 = _mm_setr_ps (lowPassStates[0].s2, lowPassStates[1].s2, 0.0f, 0.0f);
    __m128d t1 = _mm_setr_pd (dcStates[0].s1, dcStates[1].s1);
    __m128d t2 = _mm_setr_pd (dcStates[0].s2, dcStates[1].s2);
    __m128 peakLeft = _mm_setzero_ps(), peakRight = _mm_setzero_ps();
    float tailPeakLeft = 0.0f, tailPeakRight = 0.0f;

    for (int start = 0; start < numSamples; start += chunk)
    {
        const int n = juce::jmin (chunk, numSamples - start);
        float* l = left + start;
        float* r = right + start;
        int k = 0;

        // Bleed: each channel takes 0.001 of the other, both from the values before; interleave.
        for (; k + 4 <= n; k += 4)
        {
            const __m128 inL = _mm_loadu_ps (l + k), inR = _mm_loadu_ps (r + k);
            const __m128 outL = _mm_add_ps (inL, _mm_mul_ps (bleed, inR));
            const __m128 outR = _mm_add_ps (inR, _mm_mul_ps (bleed, inL));
            _mm_store_ps (frames + 2 * k, _mm_unpacklo_ps (outL, outR));
            _mm_store_ps (frames + 2 * k + 4, _mm_unpackhi_ps (outL, outR));
        }

        for (; k < n; ++k)
        {
            frames[2 * k] = l[k] + 0.001f * r[k];
            frames[2 * k + 1] = r[k] + 0.001f * l[k];
        }

        for (k = 0; k < n; ++k)
        {
            // One frame, as 64 bits (movq) through the intrinsics' aliasing-safe types.
            auto* frame = reinterpret_cast<__m128i*> (frames + 2 * k);
            const __m128 x = _mm_castsi128_ps (_mm_loadl_epi64 (frame));

            // Low-pass, transposed direct form II. (2c) x is a product of its own: c x + c x would
            // differ where c x alone is flushed to zero.
            const __m128 cx = _mm_mul_ps (c, x);
            const __m128 y = _mm_add_ps (cx, s1);
            s1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (c2, x), _mm_mul_ps (a1, y)), s2);
            s2 = _mm_sub_ps (cx, _mm_mul_ps (a2, y));

            // DC blocker in double: -2 d w - e1 z is -(2 d w + e1 z), rounded alike.
            const __m128d w = _mm_cvtps_pd (y);
            const __m128d dw = _mm_mul_pd (d, w);
            const __m128d z = _mm_add_pd (dw, t1);
            t1 = _mm_sub_pd (t2, _mm_add_pd (_mm_add_pd (dw, dw), _mm_mul_pd (e1, z)));
            t2 = _mm_sub_pd (dw, _mm_mul_pd (e2, z));

            _mm_storel_epi64 (frame, _mm_castps_si128 (_mm_cvtpd_ps (z)));
        }

        // Back apart; the peaks pass over a NaN (the state check catches it).
        for (k = 0; k + 4 <= n; k += 4)
        {
            const __m128 lo = _mm_load_ps (frames + 2 * k), hi = _mm_load_ps (frames + 2 * k + 4);
            const __m128 outL = _mm_add_ps (_mm_shuffle_ps (lo, hi, _MM_SHUFFLE (2, 0, 2, 0)), zeros);
            const __m128 outR = _mm_add_ps (_mm_shuffle_ps (lo, hi, _MM_SHUFFLE (3, 1, 3, 1)), zeros);
            _mm_storeu_ps (l + k, outL);
            _mm_storeu_ps (r + k, outR);
            peakLeft = _mm_max_ps (_mm_and_ps (outL, magnitudeBits), peakLeft);
            peakRight = _mm_max_ps (_mm_and_ps (outR, magnitudeBits), peakRight);
        }

        for (; k < n; ++k)
        {
            l[k] = frames[2 * k] + zero;
            r[k] = frames[2 * k + 1] + zero;
            tailPeakLeft = std::max (tailPeakLeft, std::abs (l[k]));
            tailPeakRight = std::max (tailPeakRight, std::abs (r[k]));
        }
    }

    alignas (16) float lanes[4][4];
    alignas (16) double wideLanes[2][2];
    _mm_store_ps (lanes[0], s1);
    _mm_store_ps (lanes[1], s2);
    _mm_store_ps (lanes[2], peakLeft);
    _mm_store_ps (lanes[3], peakRight);
    _mm_store_pd (wideLanes[0], t1);
    _mm_store_pd (wideLanes[1], t2);

    peaks = { juce::jmax (tailPeakLeft, lanes[2][0], lanes[2][1], juce::jmax (lanes[2][2], lanes[2][3])),
              juce::jmax (tailPeakRight, lanes[3][0], lanes[3][1], juce::jmax (lanes[3][2], lanes[3][3])) };

    for (size_t ch = 0; ch < 2; ++ch)
    {
        lowPassStates[ch].s1 = lanes[0][ch];
        lowPassStates[ch].s2 = lanes[1][ch];
        dcStates[ch].s1 = wideLanes[0][ch];
        dcStates[ch].s2 = wideLanes[1][ch];

        if (! std::isfinite (dcStates[ch].s1) || ! std::isfinite (dcStates[ch].s2)
            || ! (peaks[ch] <= std::numeric_limits<float>::max()))
        {
            poisoned[ch] = true;
            float* data = ch == 0 ? left : right;
            float peak = 0.0f;

            for (int k = 0; k < numSamples; ++k)
            {
                if (! std::isfinite (data[k]))
                    data[k] = 0.0f;

                peak = std::max (peak, std::abs (data[k]));
            }

            peaks[ch] = peak;
        }
    }
}

#if JUCE_USE_SSE_INTRINSICS && defined(ZEL_AVX_AVAILABLE)
/** runStereoOutputFilters compiled for AVX: the same steps, VEX-encoded. */
ZEL_AVX_TARGET void runStereoOutputFiltersVex (float* left, float* right, int numSamples, const float* lowPass,
                                               const double* dcBlock, std::array<zel::BiquadState, 2>& lowPassStates,
                                               std::array<zel::BasicBiquadState<double>, 2>& dcStates,
                                               std::array<bool, 2>& poisoned, std::array<float, 2>& peaks,
                                               bool positiveZeros)
{
    runStereoOutputFilters (left, right, numSamples, lowPass, dcBlock, lowPassStates, dcStates, poisoned, peaks,
                            positiveZeros);
}
#endif
#endif

#if JUCE_USE_SSE_INTRINSICS
/** zel::saturate's rational curve in each lane: max (lo, u) and min (hi, u) keep a NaN as
    std::clamp does, and the terms are formed in the same order. */
inline __m128 saturateRational (__m128 u) noexcept
{
    const __m128 v = _mm_min_ps (_mm_set1_ps (3.0f), _mm_max_ps (_mm_set1_ps (-3.0f), u));
    const __m128 twentySeven = _mm_set1_ps (27.0f);
    return _mm_div_ps (_mm_mul_ps (v, _mm_add_ps (twentySeven, _mm_mul_ps (v, v))),
                       _mm_add_ps (twentySeven, _mm_mul_ps (_mm_mul_ps (_mm_set1_ps (9.0f), v), v)));
}

/** The character stage on one channel with the rational curve, four samples at a time: the noise
    walk moves by step per sample (2^-21 of an entry), so four neighbouring samples nearly always
    read the same pair of table entries; where they do not, each lane reads its own.
    zel::biasedSaturate lane for lane. */
void runRationalCharacter (float* data, int numSamples, float amount,
                           const std::array<float, zel::CharacterNoiseTable::rowLength>& row, uint32_t step,
                           uint32_t& seed) noexcept
{
    constexpr uint32_t mask = zel::CharacterNoiseTable::rowLength - 1;
    const __m128i steps = _mm_setr_epi32 ((int) step, (int) (2 * step), (int) (3 * step), (int) (4 * step));
    const __m128i fracBits = _mm_set1_epi32 (0x1FFFFF);
    const __m128 fracScale = _mm_set1_ps (2097152.0f);
    const __m128 blend = _mm_set1_ps (0.014f * amount);
    const __m128 driveBase = _mm_set1_ps (1.012f), driveDepth = _mm_set1_ps (0.006f);
    const __m128 biasDepth = _mm_set1_ps (0.0016f), one = _mm_set1_ps (1.0f), floor = _mm_set1_ps (0.05f);
    int k = 0;

    for (; k + 4 <= numSamples; k += 4)
    {
        const uint32_t first = (seed + step) >> 21, last = (seed + 4 * step) >> 21;
        __m128 a, b;

        if (first == last)
        {
            a = _mm_set1_ps (row[first]);
            b = _mm_set1_ps (row[(first + 1) & mask]);
        }
        else
        {
            alignas (16) float lanesA[4], lanesB[4];

            for (uint32_t j = 0; j < 4; ++j)
            {
                const uint32_t index = (seed + (j + 1) * step) >> 21;
                lanesA[j] = row[index];
                lanesB[j] = row[(index + 1) & mask];
            }

            a = _mm_load_ps (lanesA);
            b = _mm_load_ps (lanesB);
        }

        // The walk's position within the entry, (seed & 0x1FFFFF) / 2^21, exact in float.
        const __m128i seeds = _mm_add_epi32 (_mm_set1_epi32 ((int) seed), steps);
        const __m128 frac = _mm_div_ps (_mm_cvtepi32_ps (_mm_and_si128 (seeds, fracBits)), fracScale);
        const __m128 n = _mm_add_ps (a, _mm_mul_ps (_mm_sub_ps (b, a), frac));

        const __m128 drive = _mm_add_ps (driveBase, _mm_mul_ps (driveDepth, n));
        const __m128 bias = _mm_mul_ps (biasDepth, n);
        const __m128 x = _mm_loadu_ps (data + k);

        const __m128 g = saturateRational (_mm_mul_ps (drive, bias));
        const __m128 h = saturateRational (_mm_mul_ps (drive, _mm_add_ps (x, bias)));
        // std::max (s, 0.05) is s < 0.05 ? 0.05 : s, which keeps a NaN s.
        const __m128 slope = _mm_max_ps (floor, _mm_mul_ps (drive, _mm_sub_ps (one, _mm_mul_ps (g, g))));
        const __m128 y = _mm_div_ps (_mm_sub_ps (h, g), slope);
        _mm_storeu_ps (data + k, _mm_add_ps (x, _mm_mul_ps (_mm_sub_ps (y, x), blend)));
        seed += 4 * step;
    }

    for (; k < numSamples; ++k)
    {
        seed += step;
        const uint32_t index = seed >> 21;
        const float frac = (float) (seed & 0x1FFFFFu) / 2097152.0f;
        const float a = row[index];
        const float n = a + (row[(index + 1) & mask] - a) * frac;
        data[k] = zel::biasedSaturate (data[k], 1.012f + 0.006f * n, 0.0016f * n, 0.014f * amount, true);
    }
}
#endif

/** Multiplies the first numCh channels by a ramp from start to end over the block; a gain that
    stays at 1 leaves the block alone, and one that stays put is a plain product (the ramp's own
    arithmetic gives the same start + k * 0 = start). Returns false when the block was left alone. */
bool applyGainRamp (juce::AudioBuffer<float>& buffer, int numCh, int numSamples, float start, float end)
{
    if (start == end)
    {
        if (start == 1.0f)
            return false;

        for (int ch = 0; ch < numCh; ++ch)
            juce::FloatVectorOperations::multiply (buffer.getWritePointer (ch), start, numSamples);

        return true;
    }

    for (int ch = 0; ch < numCh; ++ch)
    {
        auto* data = buffer.getWritePointer (ch);
        const float step = (end - start) / (float) numSamples;

        for (int k = 0; k < numSamples; ++k)
            data[k] *= start + (float) k * step;
    }

    return true;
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
    vexEncoded = cpuHasAvx();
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

    const float* lowPass = antiAliasCoefficients->getRawCoefficients();
    const double* dcBlock = dcCoefficients->getRawCoefficients();
    outputFiltersShareTaps = lowPass[2] == lowPass[0] && dcBlock[1] == -2.0 * dcBlock[0] && dcBlock[2] == dcBlock[0];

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
        for (auto& state : *pair)
            state.reset();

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

    processedPeaksKnown = false;
    runOutputFilters (buffer, numChannels, numSamples, stereo);

    const float oStart = outputGainSmoother.getCurrentValue();
    outputGainSmoother.skip (numSamples);

    if (applyGainRamp (buffer, numChannels, numSamples, oStart, outputGainSmoother.getCurrentValue()))
        processedPeaksKnown = false;

    if (runLimiter (buffer, numSamples, stereo))
        processedPeaksKnown = false;

    if (runBypassCrossfade (buffer, numChannels, numSamples))
        processedPeaksKnown = false;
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

    const float* pre = tubePreEmphasisCoefficients->getRawCoefficients();
    const float* de = tubeDeEmphasisCoefficients->getRawCoefficients();
    int i = 0;

#if JUCE_USE_SSE_INTRINSICS
    if (channels == 2 && rational)
    {
        // Both channels in one register, lane for lane the arithmetic of the loop below.
        float* left = buffer.getWritePointer (0);
        float* right = buffer.getWritePointer (1);
        const __m128 p0 = _mm_set1_ps (pre[0]), p1 = _mm_set1_ps (pre[1]), p2 = _mm_set1_ps (pre[2]);
        const __m128 p3 = _mm_set1_ps (pre[3]), p4 = _mm_set1_ps (pre[4]);
        const __m128 q0 = _mm_set1_ps (de[0]), q1 = _mm_set1_ps (de[1]), q2 = _mm_set1_ps (de[2]);
        const __m128 q3 = _mm_set1_ps (de[3]), q4 = _mm_set1_ps (de[4]);
        __m128 s1 = _mm_setr_ps (tubePreEmphasis[0].s1, tubePreEmphasis[1].s1, 0.0f, 0.0f);
        __m128 s2 = _mm_setr_ps (tubePreEmphasis[0].s2, tubePreEmphasis[1].s2, 0.0f, 0.0f);
        __m128 t1 = _mm_setr_ps (tubeDeEmphasis[0].s1, tubeDeEmphasis[1].s1, 0.0f, 0.0f);
        __m128 t2 = _mm_setr_ps (tubeDeEmphasis[0].s2, tubeDeEmphasis[1].s2, 0.0f, 0.0f);
        __m128 boost = _mm_set1_ps (10.0f * drive + 1.0f), wet = _mm_set1_ps (drive);
        __m128 dry = _mm_set1_ps (1.0f - drive), gain = _mm_set1_ps (makeUp);

        for (; i < numSamples; ++i)
        {
            if (ramping)
            {
                setAmount (tubeAmount.getNextValue());
                boost = _mm_set1_ps (10.0f * drive + 1.0f);
                wet = _mm_set1_ps (drive);
                dry = _mm_set1_ps (1.0f - drive);
                gain = _mm_set1_ps (makeUp);
            }

            const __m128 x = _mm_unpacklo_ps (_mm_load_ss (left + i), _mm_load_ss (right + i));

            // Pre-emphasis, transposed direct form II, and the drive.
            const __m128 y = _mm_add_ps (_mm_mul_ps (p0, x), s1);
            s1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (p1, x), _mm_mul_ps (p3, y)), s2);
            s2 = _mm_sub_ps (_mm_mul_ps (p2, x), _mm_mul_ps (p4, y));
            const __m128 t = _mm_mul_ps (y, boost);

            const __m128 s = saturateRational (t);

            // Blend with the input, de-emphasis, make-up.
            const __m128 m = _mm_add_ps (_mm_mul_ps (s, wet), _mm_mul_ps (dry, x));
            const __m128 z = _mm_add_ps (_mm_mul_ps (q0, m), t1);
            t1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (q1, m), _mm_mul_ps (q3, z)), t2);
            t2 = _mm_sub_ps (_mm_mul_ps (q2, m), _mm_mul_ps (q4, z));
            const __m128 out = _mm_mul_ps (z, gain);
            _mm_store_ss (left + i, out);
            _mm_store_ss (right + i, _mm_shuffle_ps (out, out, _MM_SHUFFLE (1, 1, 1, 1)));
        }

        alignas (16) float lanes[4][4];
        _mm_store_ps (lanes[0], s1);
        _mm_store_ps (lanes[1], s2);
        _mm_store_ps (lanes[2], t1);
        _mm_store_ps (lanes[3], t2);

        for (size_t ch = 0; ch < 2; ++ch)
        {
            tubePreEmphasis[ch] = { lanes[0][ch], lanes[1][ch] };
            tubeDeEmphasis[ch] = { lanes[2][ch], lanes[3][ch] };
        }
    }
#endif

    for (; i < numSamples; ++i)
    {
        if (ramping)
            setAmount (tubeAmount.getNextValue());

        for (int ch = 0; ch < channels; ++ch)
        {
            float& sample = buffer.getWritePointer (ch)[i];
            const float x = sample;
            const float t = tubePreEmphasis[(size_t) ch].process (pre, x) * (10.0f * drive + 1.0f);
            const float s = zel::saturate (t, rational);
            sample = tubeDeEmphasis[(size_t) ch].process (de, s * drive + (1.0f - drive) * x) * makeUp;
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

#if JUCE_USE_SSE_INTRINSICS
    if (rational)
    {
        for (int ch = 0; ch < numCh; ++ch)
            runRationalCharacter (buffer.getWritePointer (ch), numSamples, amount, noise.rows[(size_t) ((ch + 1) & 3)],
                                  149u * (uint32_t) ch + 709u, noiseSeeds[(size_t) (ch & 1)]);

        return;
    }
#endif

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
        if (outputFiltersShareTaps)
        {
            // A limiter that may run gives every zero as +0, so the block it passes over must too.
#if defined(ZEL_AVX_AVAILABLE)
            if (vexEncoded)
                runStereoOutputFiltersVex (channels[0], channels[1], numSamples, lowPass, dcBlock, lowPassStates,
                                           dcStates, poisoned, processedPeaks, limiterMayRun());
            else
#endif
                runStereoOutputFilters (channels[0], channels[1], numSamples, lowPass, dcBlock, lowPassStates, dcStates,
                                        poisoned, processedPeaks, limiterMayRun());
            processedPeaksKnown = true;
            k = numSamples;
        }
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

bool zel::OutputStage::runLimiter (juce::AudioBuffer<float>& buffer, int numSamples, bool stereo) noexcept
{
    if (! limiterMayRun())
    {
        limiterGain = { 1.0f, 1.0f };
        limiterMix.skip (numSamples);
        limiterRelease.skip (numSamples);
        return false;
    }

    const bool mixRamping = limiterMix.isSmoothing();
    const bool releaseRamping = limiterRelease.isSmoothing();

    // At rest (unity gain, steady mix and release) a block that stays under the threshold passes
    // unchanged: its gain is 1, the release keeps it at exactly 1 ((1 - f) is exact for f >= 0.5),
    // and x + (x - x) m = x, save that a -0 comes out as +0, which the output filters have seen to.
    if (processedPeaksKnown && ! mixRamping && ! releaseRamping && limiterGain[0] == 1.0f
        && (! stereo || limiterGain[1] == 1.0f) && limiterRelease.getCurrentValue() >= 0.5f
        && processedPeaks[0] <= limiterThreshold && (! stereo || processedPeaks[1] <= limiterThreshold))
        return false;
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

    return true;
}

bool zel::OutputStage::runBypassCrossfade (juce::AudioBuffer<float>& buffer, int numCh, int numSamples) noexcept
{
    const bool ramping = bypassGain.isSmoothing();

    if (! ramping && bypassGain.getCurrentValue() >= 1.0f)
    {
        bypassGain.skip (numSamples);
        return false;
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

    return true;
}
