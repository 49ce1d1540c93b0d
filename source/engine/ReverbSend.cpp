#include "engine/ReverbSend.h"

#include "dsp/DspMath.h"
#include "reverb/ReverbProgramTable.h"
#include "reverb/ReverbStyles.h"

#include <cmath>
#include <limits>

#if JUCE_USE_SSE_INTRINSICS
#include <emmintrin.h>
#endif

namespace
{
constexpr float reverbReturnGain = 1.5848932f; // +4 dB
constexpr float fdnReturnGain = 5.0118718f; // +14 dB more for the FDN
constexpr float sendWakeThreshold = 1.0e-5f;

#if JUCE_USE_SSE_INTRINSICS
/** jlimit (0, 1, x) in each lane, a NaN passing through as jlimit passes it. */
inline __m128 limitToUnit (__m128 x) noexcept
{
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps (1.0f);
    const __m128 above = _mm_cmplt_ps (one, x), below = _mm_cmplt_ps (x, zero);
    const __m128 upper = _mm_or_ps (_mm_and_ps (above, one), _mm_andnot_ps (above, x));
    return _mm_andnot_ps (below, upper);
}

/** juce::jmax (a, b) in each lane: b where a < b, else a. */
inline __m128 largerOf (__m128 a, __m128 b) noexcept
{
    const __m128 aBelow = _mm_cmplt_ps (a, b);
    return _mm_or_ps (_mm_and_ps (aBelow, b), _mm_andnot_ps (aBelow, a));
}
#endif

/** Whether no sample of the sub-block sends more than the wake threshold into the reverb. A send
    that holds still (sendFixed: sendAmount[0] throughout) has its gain worked out once. */
bool sendsStayQuiet (const float* sendAmount, bool sendFixed, const float* left, const float* right, int n) noexcept
{
    int j = 0;

#if JUCE_USE_SSE_INTRINSICS
    const __m128 magnitudeBits = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 hundred = _mm_set1_ps (100.0f), threshold = _mm_set1_ps (sendWakeThreshold);
    const __m128 fixedGain = limitToUnit (_mm_div_ps (_mm_set1_ps (sendAmount[0]), hundred));

    for (; j + 4 <= n; j += 4)
    {
        const __m128 s = sendFixed ? fixedGain : limitToUnit (_mm_div_ps (_mm_loadu_ps (sendAmount + j), hundred));
        const __m128 l = _mm_and_ps (_mm_mul_ps (s, _mm_loadu_ps (left + j)), magnitudeBits);
        const __m128 r = _mm_and_ps (_mm_mul_ps (s, _mm_loadu_ps (right + j)), magnitudeBits);

        if (_mm_movemask_ps (_mm_cmple_ps (largerOf (l, r), threshold)) != 0xf)
            return false;
    }
#endif

    for (; j < n; ++j)
    {
        const float s = juce::jlimit (0.0f, 1.0f, sendAmount[sendFixed ? 0 : j] / 100.0f);

        if (! (juce::jmax (std::abs (s * left[j]), std::abs (s * right[j])) <= sendWakeThreshold))
            return false;
    }

    return true;
}

/** x + reverbReturnGain x 0, a non-finite result 0. */
void addZeroReturn (float* x, int n) noexcept
{
    const float zeroReturn = reverbReturnGain * 0.0f;
    int j = 0;

#if JUCE_USE_SSE_INTRINSICS
    const __m128 magnitudeBits = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 largest = _mm_set1_ps (std::numeric_limits<float>::max()), zero = _mm_set1_ps (zeroReturn);

    for (; j + 4 <= n; j += 4)
    {
        const __m128 y = _mm_add_ps (_mm_loadu_ps (x + j), zero);
        _mm_storeu_ps (x + j, _mm_and_ps (_mm_cmple_ps (_mm_and_ps (y, magnitudeBits), largest), y));
    }
#endif

    for (; j < n; ++j)
        x[j] = zel::finiteOr (x[j] + zeroReturn, 0.0f);
}
} // namespace

void zel::ReverbSend::prepare (double sampleRate, int blockCapacity)
{
    // The FDN starts in its plain voicing, with the engine's default decay and damping.
    fdn.prepare (sampleRate);
    fdn.mode = 0;
    fdn.modeBlend = fdn.modeBlendFrom = fdn.modeBlendTarget = 0.0f;
    fdn.modeBlendHold = fdn.modeBlendCountdown = 0;
    fdn.voicingCountdown = 0;
    fdn.setSize (0.62f);
    fdn.preDelayMs = 1.0f;
    fdn.updatePreDelays();
    fdn.width = 1.0f;
    fdn.inputTrim = 1.0f;
    fdn.decaySeconds = 4.0f;
    fdn.updateFeedbackGains();
    fdn.setDamping (0.5f);

    // The reverb engine prepares only the algorithm types of the four programs the styles play,
    // never the early-late kind, and without the bank's pre-block modulation.
    {
        std::uint32_t mask = 0;

        for (const int program : reverbStylePrograms)
            mask |= 1u << getBankProgramInfo (program - 19).algorithmType;

        reverb.earlyLateAllowed = false;
        reverb.setBankTypeMask (mask != 0 ? mask : ~0u);
        reverb.setBankModulationUnitsEnabled (false);
        reverb.prepare (sampleRate, juce::jmax (1, blockCapacity));
        reverb.setParameters (reverbStyleParameters (0, 4.0f));
    }

    wetScratch.setSize (2, WetChainBlock::capacity, false, false, true);
    wetScratch.clear();

    fdnDecayCache = fdnDampingCache = -1.0f;
    fdnModeCache = -1;
    fdnSizeCache = fdnPreDelayCache = fdnGainCache = -1.0f;
    reverbStyleCache = -1;
    reverbDecayCache = -1.0f;
    settingsKnown = false;
    reverbMakeupGain = 1.0f;
    reverbQuietLimit = juce::jmax (1, (int) std::lround (0.25 * sampleRate));

    dampingPeak.coefficients = juce::dsp::IIR::Coefficients<float>::makePeakFilter (
        sampleRate, (float) juce::jmin (0.45 * sampleRate, 7000.0), 0.2f, std::pow (10.0f, -0.6f));
}

void zel::ReverbSend::reset() noexcept
{
    fdn.reset();
    reverb.reset();
    wetScratch.clear();
    resetState();
}

void zel::ReverbSend::resetState() noexcept
{
    reverbSounding = false;
    reverbAwake = false;
    reverbQuietCount = 0;
    dampingPeak.reset();
}

void zel::ReverbSend::setDampPercent (float damp, float sampleRate) noexcept
{
    if (dampingPeak.coefficients == nullptr)
        return;

    const float g = -juce::jlimit (0.0f, 100.0f, damp) * 24.0f / 100.0f;

    if (std::abs (g - dampCacheDb) > 0.02f)
    {
        *dampingPeak.coefficients = juce::dsp::IIR::ArrayCoefficients<float>::makePeakFilter (
            (double) sampleRate, juce::jmin (0.45f * sampleRate, 7000.0f), 0.2f,
            juce::Decibels::decibelsToGain (g, -100.0f));
        dampCacheDb = g;
    }
}

void zel::ReverbSend::updateSettings (float decay, float damp, int reverbStyle, bool diffusedVoicing) noexcept
{
    lastSettings = { decay, damp, reverbStyle, diffusedVoicing };
    settingsKnown = true;
    const float decaySeconds = juce::jlimit (0.3f, 20.0f, decay);

    if (reverbStyle == 4)
    {
        const float dampAmount = juce::jlimit (0.0f, 1.0f, 1.0f - damp / 100.0f);

        // The FDN is voiced by the delay type: the Diffused type gets the larger, denser mode.
        const int mode = diffusedVoicing ? 1 : 0;
        const float size = diffusedVoicing ? 0.82f : 0.62f;
        const float preDelayMs = diffusedVoicing ? 3.5f : 1.0f;
        const float gain = diffusedVoicing ? 1.18f : 1.0f;

        // A change of voicing glides; only the first one after a load switches the mode at once
        // (setMode would cut a running glide short).
        if (fdnModeCache >= 0 && mode != fdnModeCache)
        {
            fdn.setVoicing (mode, size, preDelayMs, gain);
            fdnModeCache = mode;
            fdnSizeCache = size;
            fdnPreDelayCache = preDelayMs;
            fdnGainCache = gain;
        }

        if (mode != fdnModeCache)
        {
            fdn.setMode (mode);
            fdnModeCache = mode;
        }

        // Each setting is sent only when it moved past its tolerance since it was last sent.
        const auto sendIfMoved = [] (float value, float& sent, float tolerance, auto&& send)
        {
            if (std::abs (value - sent) > tolerance)
            {
                send (value);
                sent = value;
            }
        };

        sendIfMoved (size, fdnSizeCache, 0.001f, [this] (float v) { fdn.setSize (v); });
        sendIfMoved (preDelayMs, fdnPreDelayCache, 0.001f, [this] (float v) { fdn.setPreDelay (v); });
        sendIfMoved (gain, fdnGainCache, 0.001f, [this] (float v) { fdn.inputTrim = juce::jlimit (0.0f, 4.0f, v); });
        sendIfMoved (decaySeconds, fdnDecayCache, 0.005f, [this] (float v) { fdn.setDecay (v); });
        sendIfMoved (dampAmount, fdnDampingCache, 0.001f, [this] (float v) { fdn.setDamping (v); });

        return;
    }

    // The reverb-engine styles: SMOOTH, DENSE, LARGE, STUDIO and their make-up gains.
    if (reverbStyle != reverbStyleCache || decaySeconds != reverbDecayCache)
    {
        reverb.setParameters (reverbStyleParameters (reverbStyle, decaySeconds));
        reverbStyleCache = reverbStyle;
        reverbDecayCache = decaySeconds;
        reverbMakeupGain = gainFromDb (reverbStyleMakeupDb[(size_t) juce::jlimit (0, 3, reverbStyle)]);
    }
}

void zel::ReverbSend::process (const WetChainBlock& block, float* outL, float* outR, int n) noexcept
{
    // The reverb engine runs on the sub-block when it is awake and not about to fall asleep.
    const bool blockReverb =
        block.reverbStyle != 4 && reverbAwake && ! reverb.kindFadeRunning && reverbQuietCount + n < reverbQuietLimit;

    if (blockReverb)
    {
        for (int j = 0; j < n; ++j)
        {
            const float s = juce::jlimit (0.0f, 1.0f, block.sendAmount[(size_t) j] / 100.0f);
            wetScratch.setSample (0, j, s * outL[j]);
            wetScratch.setSample (1, j, s * outR[j]);
        }

        reverb.processChunk (wetScratch, 0, n);
    }

    // A sleeping reverb that no send wakes and that never sounded adds nothing to this sub-block.
    bool reverbSilent = ! reverbAwake && ! reverbSounding;

    if (reverbSilent)
        reverbSilent = sendsStayQuiet (block.sendAmount.data(), block.slowFieldsFixed, outL, outR, n);

    if (reverbSilent)
    {
        // A zero return still adds +0 (a -0 leaves as +0) and cleans the signal.
        addZeroReturn (outL, n);
        addZeroReturn (outR, n);
    }
    else
    {
        for (int j = 0; j < n; ++j)
            processSample (block, j, outL[j], outR[j], blockReverb);
    }
}

void zel::ReverbSend::processSample (const WetChainBlock& block, int j, float& left, float& right,
                                     bool blockReverb) noexcept
{
    const float s = juce::jlimit (0.0f, 1.0f, block.sendAmount[(size_t) j] / 100.0f);
    const float sendL = s * left, sendR = s * right;

    if (juce::jmax (std::abs (sendL), std::abs (sendR)) > sendWakeThreshold)
    {
        reverbAwake = true;
        reverbQuietCount = 0;
    }

    float returnL = 0.0f, returnR = 0.0f;

    if (reverbAwake)
    {
        if (block.reverbStyle == 4)
        {
            fdn.processSample (sendL, sendR, returnL, returnR);
            returnL *= fdnReturnGain;
            returnR *= fdnReturnGain;
        }
        else
        {
            if (! blockReverb)
            {
                // Near the sleep point, right after waking or during a kind fade: one sample at a time.
                wetScratch.setSample (0, j, sendL);
                wetScratch.setSample (1, j, sendR);

                // The block and the reverb's chunk already flush denormals.
                if (reverb.isPrepared())
                    reverb.processChunk (wetScratch, j, 1);
            }

            returnL = reverbMakeupGain * wetScratch.getSample (0, j);
            returnR = 0.96f * reverbMakeupGain * wetScratch.getSample (1, j);
        }

        const float p = juce::jmax (std::abs (returnL), std::abs (returnR), std::abs (sendL), std::abs (sendR));
        reverbQuietCount = p <= sendWakeThreshold ? juce::jmin (reverbQuietCount + 1, reverbQuietLimit) : 0;

        if (reverbQuietCount >= reverbQuietLimit)
            reverbAwake = false;
    }

    reverbSounding = reverbSounding || returnL != 0.0f || returnR != 0.0f;

    if (reverbSounding)
    {
        returnL = dampingPeak.process (0, returnL);
        returnR = dampingPeak.process (1, returnR);
    }

    left = finiteOr (left + reverbReturnGain * returnL, 0.0f);
    right = finiteOr (right + reverbReturnGain * returnR, 0.0f);
}
