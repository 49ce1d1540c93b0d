/*
 * Splits the wet signal at 800 Hz with a one-pole lowpass and tilts it: the band above gets
 * highGain and the band below lowGain, mirrored in dB about the Tone midpoint. A per-delay-type
 * compensation gain follows, then an optional BBD colour (a broad 1.5 kHz peak) mixed in by
 * bbdWeight. beginBlock sets a block's gains. processRun handles a run of fixed tone (SSE,
 * AVX-encoded when the CPU has it, or scalar), and processSample handles ramping tone and type
 * crossfades one sample at a time. tiltForRun hands the uncoloured design to a caller. All paths
 * share lowState and the colour states, so they can alternate within a block.
 */
#include "engine/ToneTilt.h"

#include "dsp/DspMath.h"
#include "engine/DelayTiming.h"
#include "engine/DelayTypes.h"

#include <cmath>
#include <limits>
#include <type_traits>

#if JUCE_USE_SSE_INTRINSICS
#include "engine/TypeVoicingLanes.h"
#endif

namespace
{
#if JUCE_USE_SSE_INTRINSICS
/** ToneTilt::processRun's steps with both channels side by side in one register, lane for lane the
    arithmetic of its scalar form; a non-finite value leaves the mask as +0, as finiteOr does. */
forcedinline void tiltRun (float* wetL, float* wetR, int n, float crossover, float highGain, float lowGain, float comp,
                           float bbdWeight, std::array<float, 2>& lowState, zel::BiquadPair& colour) noexcept
{
    using namespace zel;
    const __m128 magnitudeBits = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 largest = _mm_set1_ps (std::numeric_limits<float>::max());
    const __m128 pole = _mm_set1_ps (crossover), high = _mm_set1_ps (highGain), lowGainLanes = _mm_set1_ps (lowGain);
    const __m128 compLanes = _mm_set1_ps (comp);
    const auto finite = [&] (__m128 x) noexcept
    { return _mm_and_ps (_mm_cmple_ps (_mm_and_ps (x, magnitudeBits), largest), x); };
    // Lanes 0 and 1 carry left and right; lanes 2 and 3 start and stay zero.
    __m128 low = _mm_setr_ps (lowState[0], lowState[1], 0.0f, 0.0f);

    // The BBD colour on the same registers, when it runs.
    const auto tilt = [&] (auto withColour, voicingLanes::BiquadLanes& colourLanes) noexcept
    {
        const __m128 weight = _mm_set1_ps (bbdWeight);

        for (int j = 0; j < n; ++j)
        {
            // _mm_load_ss zeroes the upper lanes, so the unpack yields [L, R, 0, 0].
            const __m128 x = finite (_mm_unpacklo_ps (_mm_load_ss (wetL + j), _mm_load_ss (wetR + j)));
            low = _mm_add_ps (low, _mm_mul_ps (_mm_sub_ps (x, low), pole));
            const __m128 y = _mm_add_ps (_mm_mul_ps (_mm_sub_ps (x, low), high), _mm_mul_ps (lowGainLanes, low));
            __m128 out = _mm_mul_ps (finite (y), compLanes);

            // withColour is a compile-time tag, so the uncoloured run has no per-sample branch.
            if constexpr (decltype (withColour)::value)
                out = _mm_add_ps (out, _mm_mul_ps (_mm_sub_ps (colourLanes.process (out), out), weight));

            _mm_store_ss (wetL + j, out);
            _mm_store_ss (wetR + j, _mm_shuffle_ps (out, out, _MM_SHUFFLE (1, 1, 1, 1)));
        }

        // The colour states are written back only when the colour ran; otherwise they keep their
        // values.
        if constexpr (decltype (withColour)::value)
            colourLanes.store (colour.states);
    };

    voicingLanes::BiquadLanes colourLanes (colour.states);

    // The colour coefficients are loaded into lanes only for a run that uses them.
    if (bbdWeight > 0.0f)
    {
        colourLanes.design (colour.coefficients->getRawCoefficients());
        tilt (std::true_type {}, colourLanes);
    }
    else
    {
        tilt (std::false_type {}, colourLanes);
    }

    // The low state goes back to the member so the next run, or processSample, continues the same
    // filter.
    alignas (16) float lows[4];
    _mm_store_ps (lows, low);
    lowState = { lows[0], lows[1] };
}

#if defined(ZEL_AVX_AVAILABLE)
/** tiltRun compiled for AVX: the same steps, VEX-encoded. */
ZEL_AVX_TARGET void tiltRunVex (float* wetL, float* wetR, int n, float crossover, float highGain, float lowGain,
                                float comp, float bbdWeight, std::array<float, 2>& lowState,
                                zel::BiquadPair& colour) noexcept
{
    tiltRun (wetL, wetR, n, crossover, highGain, lowGain, comp, bbdWeight, lowState, colour);
}
#endif
#endif
} // namespace

void zel::ToneTilt::prepare (double sampleRate)
{
    vexEncoded = cpuHasAvx();
    // One minus the 800 Hz pole is the step in low += (x - low) * crossover; the rate is floored
    // at 1000 Hz.
    crossover = 1.0f - onePolePole (800.0f, (float) juce::jmax (sampleRate, 1000.0));
    // A 1500 Hz peak of Q 0.2 and +4.4 dB (20 × 0.22): the BBD colour.
    colour.coefficients =
        juce::dsp::IIR::Coefficients<float>::makePeakFilter (sampleRate, 1500.0, 0.2f, std::pow (10.0f, 0.22f));
    reset();
}

void zel::ToneTilt::reset() noexcept
{
    lowState = {};
    colour.reset();
}

void zel::ToneTilt::beginBlock (float tone, bool ramping, int activeType, int incomingType) noexcept
{
    toneRamping = ramping;
    // Tone 0..100 maps to -24..+24 dB. Tone 75 gives +12 dB above the crossover and -12 dB below;
    // tone 50 leaves both bands flat.
    const float tiltDb = juce::jlimit (0.0f, 100.0f, tone) * 48.0f / 100.0f - 24.0f;
    highGain = gainFromDb (tiltDb);
    lowGain = gainFromDb (-tiltDb);
    compActive = toneCompensation (tone, activeType);
    compActiveType = activeType;
    // When the incoming type is the active one, its compensation is reused rather than worked out
    // twice.
    compIncoming = incomingType != activeType ? toneCompensation (tone, incomingType) : compActive;
    compIncomingType = incomingType;
}

void zel::ToneTilt::followType (float tone, int type) noexcept
{
    if (compActiveType != type)
    {
        compActive = toneCompensation (tone, type);
        compActiveType = type;
    }
}

bool zel::ToneTilt::tiltForRun (float tone, int type, float bbdWeight, TiltRun& run) noexcept
{
    followType (tone, type);

    // The colour needs the per-channel biquad, so the caller must use processRun; run is left
    // untouched.
    if (bbdWeight > 0.0f)
        return false;

    run = { crossover, highGain, lowGain, compActive, &lowState };
    return true;
}

void zel::ToneTilt::processRun (float* wetL, float* wetR, int n, float tone, int type, float bbdWeight) noexcept
{
    followType (tone, type);
    const float comp = compActive;

#if JUCE_USE_SSE_INTRINSICS
#if defined(ZEL_AVX_AVAILABLE)
    if (vexEncoded)
    {
        tiltRunVex (wetL, wetR, n, crossover, highGain, lowGain, comp, bbdWeight, lowState, colour);
        return;
    }
#endif

    tiltRun (wetL, wetR, n, crossover, highGain, lowGain, comp, bbdWeight, lowState, colour);
#else
    // Each channel's whole run, then the colour in a second pass. Channels are independent and the
    // colour follows the compensation in both, so this matches the SIMD path sample for sample.
    for (int ch = 0; ch < 2; ++ch)
    {
        float* const wet = ch == 0 ? wetL : wetR;
        auto& low = lowState[(size_t) ch];

        for (int j = 0; j < n; ++j)
        {
            const float x = finiteOr (wet[j], 0.0f);
            low += (x - low) * crossover;
            wet[j] = finiteOr ((x - low) * highGain + lowGain * low, 0.0f) * comp;
        }

        if (bbdWeight > 0.0f)
            for (int j = 0; j < n; ++j)
                wet[j] += (colour.process (ch, wet[j]) - wet[j]) * bbdWeight;
    }
#endif
}

void zel::ToneTilt::processSample (float (&wet)[2], float tone, int type, int incomingType, float v, float bbdWeight,
                                   bool colourRunning) noexcept
{
    // A ramping tone recomputes the band gains every sample.
    if (toneRamping)
        std::tie (highGain, lowGain) = toneTiltRampGains (tone);

    for (int ch = 0; ch < 2; ++ch)
    {
        const float x = finiteOr (wet[ch], 0.0f);
        auto& low = lowState[(size_t) ch];
        low += (x - low) * crossover;
        wet[ch] = finiteOr ((x - low) * highGain + lowGain * low, 0.0f);
    }

    // Compensation, cached per type.
    if (toneRamping || compActiveType != type)
    {
        compActive = toneCompensation (tone, type);
        compActiveType = type;
    }

    float comp = compActive;

    // v crossfades the compensation toward the incoming type. With 1.0 active, 1.4 incoming and v
    // 0.25, comp is 1.1.
    if (v > 0.0f)
    {
        if (toneRamping || compIncomingType != incomingType)
        {
            compIncoming = toneCompensation (tone, incomingType);
            compIncomingType = incomingType;
        }

        comp += (compIncoming - comp) * v;
    }

    wet[0] *= comp;
    wet[1] *= comp;

    // The colour comes after the compensation, in the same order as the run paths.
    if (colourRunning)
        for (int ch = 0; ch < 2; ++ch)
            wet[ch] += (colour.process (ch, wet[ch]) - wet[ch]) * bbdWeight;
}
