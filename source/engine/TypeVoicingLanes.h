#pragma once

#include "engine/StereoFilters.h"

#include <juce_core/juce_core.h>

#include <limits>

#if JUCE_USE_SSE_INTRINSICS
#include <emmintrin.h>

/** The voicing's steps on SSE registers: both channels of a sample in lanes 0 and 1 (or four
    samples of one control), each step the arithmetic of its scalar form, so that results keep
    their bits. */
namespace zel::voicingLanes
{
inline __m128 pairOf (float left, float right) noexcept
{
    return _mm_setr_ps (left, right, 0.0f, 0.0f);
}

inline void storePair (__m128 v, float& left, float& right) noexcept
{
    left = _mm_cvtss_f32 (v);
    right = _mm_cvtss_f32 (_mm_shuffle_ps (v, v, _MM_SHUFFLE (1, 1, 1, 1)));
}

/** finiteOr (x, 0) in every lane. */
inline __m128 finiteOrZero (__m128 x) noexcept
{
    const __m128 magnitude = _mm_and_ps (x, _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff)));
    return _mm_and_ps (x, _mm_cmple_ps (magnitude, _mm_set1_ps (std::numeric_limits<float>::max())));
}

/** std::clamp (x, lo, hi) in every lane, a NaN passing through as it does there. */
inline __m128 clampLanes (__m128 x, __m128 lo, __m128 hi) noexcept
{
    return _mm_min_ps (hi, _mm_max_ps (lo, x));
}

/** zel::saturate's rational curve in every lane. */
inline __m128 saturateRational (__m128 u) noexcept
{
    const __m128 v = clampLanes (u, _mm_set1_ps (-3.0f), _mm_set1_ps (3.0f));
    const __m128 v2 = _mm_mul_ps (v, v);
    return _mm_div_ps (_mm_mul_ps (v, _mm_add_ps (_mm_set1_ps (27.0f), v2)),
                       _mm_add_ps (_mm_set1_ps (27.0f), _mm_mul_ps (_mm_mul_ps (_mm_set1_ps (9.0f), v), v)));
}

/** Where the mask is set, a; elsewhere b. */
inline __m128 selectLanes (__m128 mask, __m128 a, __m128 b) noexcept
{
    return _mm_or_ps (_mm_and_ps (mask, a), _mm_andnot_ps (mask, b));
}

/** Two samples' controls, each in the two lanes of its sample's channels. */
inline __m128 pairsOf (const float* control) noexcept
{
    const __m128 two = _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (control)));
    return _mm_unpacklo_ps (two, two);
}

/** A StereoTptFilter's design and states in registers; its type is the template's, so that the
    step needs no test of it. */
template <zel::StereoTptFilter::Type type> struct TptLanes
{
    __m128 g, h, gPlusR2, s1, s2;

    explicit TptLanes (zel::StereoTptFilter& filter) noexcept
        : s1 (pairOf (filter.getFirstStates()[0], filter.getFirstStates()[1]))
        , s2 (pairOf (filter.getSecondStates()[0], filter.getSecondStates()[1]))
    {
        jassert (filter.getType() == type);
        design (filter);
    }

    void design (const zel::StereoTptFilter& filter) noexcept
    {
        g = _mm_set1_ps (filter.getG());
        h = _mm_set1_ps (filter.getH());
        gPlusR2 = _mm_set1_ps (filter.getG() + filter.getR2());
    }

    __m128 process (__m128 x) noexcept
    {
        const __m128 yHP = _mm_mul_ps (h, _mm_sub_ps (_mm_sub_ps (x, _mm_mul_ps (s1, gPlusR2)), s2));
        const __m128 yBP = _mm_add_ps (_mm_mul_ps (yHP, g), s1);
        s1 = _mm_add_ps (_mm_mul_ps (yHP, g), yBP);
        const __m128 yLP = _mm_add_ps (_mm_mul_ps (yBP, g), s2);
        s2 = _mm_add_ps (_mm_mul_ps (yBP, g), yLP);
        return type == zel::StereoTptFilter::Type::lowpass ? yLP : yHP;
    }

    void store (zel::StereoTptFilter& filter) const noexcept
    {
        storePair (s1, filter.getFirstStates()[0], filter.getFirstStates()[1]);
        storePair (s2, filter.getSecondStates()[0], filter.getSecondStates()[1]);
    }
};

/** A BiquadPair's coefficients and states in registers. */
struct BiquadLanes
{
    __m128 c[5], s1, s2;

    explicit BiquadLanes (const std::array<zel::BiquadState, 2>& states) noexcept
        : s1 (pairOf (states[0].s1, states[1].s1))
        , s2 (pairOf (states[0].s2, states[1].s2))
    {
    }

    void design (const float* coefficients) noexcept
    {
        for (size_t i = 0; i < 5; ++i)
            c[i] = _mm_set1_ps (coefficients[i]);
    }

    __m128 process (__m128 x) noexcept
    {
        const __m128 y = _mm_add_ps (_mm_mul_ps (c[0], x), s1);
        s1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (c[1], x), _mm_mul_ps (c[3], y)), s2);
        s2 = _mm_sub_ps (_mm_mul_ps (c[2], x), _mm_mul_ps (c[4], y));
        return y;
    }

    void store (std::array<zel::BiquadState, 2>& states) const noexcept
    {
        storePair (s1, states[0].s1, states[1].s1);
        storePair (s2, states[0].s2, states[1].s2);
    }
};
/** The voicing's filter chain as a pipeline over two registers: one steps the high-pass on sample t
    (lanes 0-1) and the low-pass on sample t - 1 (lanes 2-3), the other the presence bell on sample
    t - 2 and the air shelf on t - 3. Each lane keeps the arithmetic of its filter's own step, so a
    sample comes out with the bits of the chain run one filter after another, at half the work.
    A redesign on a control tick reaches each stage when the tick's sample does. */
struct FilterPipeline
{
    // High-pass and low-pass designs and states, [HP left, HP right, LP left, LP right].
    __m128 g, h, gPlusR2, s1, s2;
    // Bell and shelf coefficients and states, [bell left, bell right, shelf left, shelf right].
    __m128 c[5], t1, t2;
    // The last steps' outputs: the high-pass's, the low-pass's, the bell's and the shelf's.
    __m128 highOut = _mm_setzero_ps(), lowOut = _mm_setzero_ps(), biquadOut = _mm_setzero_ps();
    // Designs of the last tick on their way down the stages.
    __m128 nextG, nextH, nextGPlusR2, nextC[5];
    int sinceTick = 4;

    FilterPipeline (zel::StereoTptFilter& highPass, zel::StereoTptFilter& lowPass,
                    const std::array<zel::BiquadState, 2>& bell, const std::array<zel::BiquadState, 2>& shelf) noexcept
        : s1 (_mm_setr_ps (highPass.getFirstStates()[0], highPass.getFirstStates()[1], lowPass.getFirstStates()[0],
                           lowPass.getFirstStates()[1]))
        , s2 (_mm_setr_ps (highPass.getSecondStates()[0], highPass.getSecondStates()[1], lowPass.getSecondStates()[0],
                           lowPass.getSecondStates()[1]))
        , t1 (_mm_setr_ps (bell[0].s1, bell[1].s1, shelf[0].s1, shelf[1].s1))
        , t2 (_mm_setr_ps (bell[0].s2, bell[1].s2, shelf[0].s2, shelf[1].s2))
    {
    }

    static __m128 halves (float low, float high) noexcept { return _mm_setr_ps (low, low, high, high); }

    /** Lanes 0-1 of a, 2-3 of b. */
    static forcedinline __m128 lowThenHigh (__m128 a, __m128 b) noexcept
    {
        return _mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 2, 1, 0));
    }

    /** A tick's designs; they reach the stages over the next steps (startTick). */
    void designNext (const zel::StereoTptFilter& highPass, const zel::StereoTptFilter& lowPass,
                     const float* bellCoefficients, const float* shelfCoefficients) noexcept
    {
        nextG = halves (highPass.getG(), lowPass.getG());
        nextH = halves (highPass.getH(), lowPass.getH());
        nextGPlusR2 = halves (highPass.getG() + highPass.getR2(), lowPass.getG() + lowPass.getR2());

        for (size_t i = 0; i < 5; ++i)
            nextC[i] = halves (bellCoefficients[i], shelfCoefficients[i]);
    }

    /** The designs take effect at once in every stage. */
    void useNextDesigns() noexcept
    {
        g = nextG;
        h = nextH;
        gPlusR2 = nextGPlusR2;

        for (size_t i = 0; i < 5; ++i)
            c[i] = nextC[i];
    }

    void startTick() noexcept
    {
        jassert (sinceTick >= 4); // ticks come 8 samples apart
        sinceTick = 0;
    }

    /** Moves the last tick's designs a stage on: to the stage that now takes the tick's sample. */
    forcedinline void advanceDesigns() noexcept
    {
        if (sinceTick < 4)
            advanceDesignsAfterTick();
    }

    void advanceDesignsAfterTick() noexcept
    {
        switch (sinceTick++)
        {
            case 0:
                g = lowThenHigh (nextG, g);
                h = lowThenHigh (nextH, h);
                gPlusR2 = lowThenHigh (nextGPlusR2, gPlusR2);
                break;
            case 1:
                g = nextG;
                h = nextH;
                gPlusR2 = nextGPlusR2;
                break;
            case 2:
                for (size_t i = 0; i < 5; ++i)
                    c[i] = lowThenHigh (nextC[i], c[i]);
                break;
            default:
                for (size_t i = 0; i < 5; ++i)
                    c[i] = nextC[i];
                break;
        }
    }

    /** The high-pass on x (lanes 0-1), the low-pass on the high-pass's last output. */
    forcedinline void stepFilters (__m128 x) noexcept
    {
        const __m128 a = _mm_shuffle_ps (x, highOut, _MM_SHUFFLE (1, 0, 1, 0));
        const __m128 yHP = _mm_mul_ps (h, _mm_sub_ps (_mm_sub_ps (a, _mm_mul_ps (s1, gPlusR2)), s2));
        const __m128 yBP = _mm_add_ps (_mm_mul_ps (yHP, g), s1);
        s1 = _mm_add_ps (_mm_mul_ps (yHP, g), yBP);
        const __m128 yLP = _mm_add_ps (_mm_mul_ps (yBP, g), s2);
        s2 = _mm_add_ps (_mm_mul_ps (yBP, g), yLP);
        highOut = yHP;
        lowOut = yLP;
    }

    /** The bell on the low-pass's last output (made finite), the shelf on the bell's. */
    forcedinline void stepBiquads() noexcept
    {
        const __m128 b = _mm_shuffle_ps (finiteOrZero (lowOut), biquadOut, _MM_SHUFFLE (1, 0, 3, 2));
        const __m128 y = _mm_add_ps (_mm_mul_ps (c[0], b), t1);
        t1 = _mm_add_ps (_mm_sub_ps (_mm_mul_ps (c[1], b), _mm_mul_ps (c[3], y)), t2);
        t2 = _mm_sub_ps (_mm_mul_ps (c[2], b), _mm_mul_ps (c[4], y));
        biquadOut = y;
    }

    /** The chain's output in lanes 2-3: the shelf's, or the low-pass's made finite. */
    forcedinline __m128 shelfOutput() const noexcept { return biquadOut; }
    forcedinline __m128 lowPassOutput() const noexcept { return finiteOrZero (lowOut); }

    void store (zel::StereoTptFilter& highPass, zel::StereoTptFilter& lowPass, std::array<zel::BiquadState, 2>& bell,
                std::array<zel::BiquadState, 2>& shelf) const noexcept
    {
        alignas (16) float lanes[4];
        _mm_store_ps (lanes, s1);
        highPass.getFirstStates() = { lanes[0], lanes[1] };
        lowPass.getFirstStates() = { lanes[2], lanes[3] };
        _mm_store_ps (lanes, s2);
        highPass.getSecondStates() = { lanes[0], lanes[1] };
        lowPass.getSecondStates() = { lanes[2], lanes[3] };
        _mm_store_ps (lanes, t1);
        bell[0].s1 = lanes[0];
        bell[1].s1 = lanes[1];
        shelf[0].s1 = lanes[2];
        shelf[1].s1 = lanes[3];
        _mm_store_ps (lanes, t2);
        bell[0].s2 = lanes[0];
        bell[1].s2 = lanes[1];
        shelf[0].s2 = lanes[2];
        shelf[1].s2 = lanes[3];
    }
};
} // namespace zel::voicingLanes
#endif
