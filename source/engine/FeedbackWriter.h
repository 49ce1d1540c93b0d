#pragma once

#include "dsp/DspMath.h"
#include "dsp/LfoMath.h"
#include "engine/DelayMemory.h"
#include "engine/DelayTiming.h"

#include <juce_audio_basics/juce_audio_basics.h>

#if JUCE_USE_SSE_INTRINSICS
#include <emmintrin.h>
#endif

#include <cmath>
#include <utility>

namespace zel
{
/** The write into the delay memory: the input plus the voiced loop signal times
   the loop gain, in one of three styles. Normal feeds each channel back into
   itself (or both with their mean when the path is mono); ping-pong enters the
   input on one side and crosses every echo to the other. A change of style
   blends over 300 ms, and while normal and ping-pong blend the mixed loop never
   exceeds the loop gain.

    Audio thread only after prepare; nothing allocates. */
class FeedbackWriter
{
public:
    /** How much ping-pong (0 normal, 1 ping-pong) and which side the input enters
       (0 left, 1 right), both eased. */
    struct Blend
    {
        float amount = 0.0f, side = 0.0f;
    };

    /** The per-sample gains of the write: the input's and the loop's. */
    struct Gains
    {
        float input = 1.0f, loop = 0.0f;
    };

    /** Takes the style at the next block as it is, with no blend. */
    void reset() noexcept { ready = false; }

    /** This block's style: 0 normal, 1 ping-pong from the left, 2 from the right;
       ping-pong needs two channels. A ping-pong that starts from normal starts on
       its side at once. */
    void setStyle (int style, bool stereo, float sampleRate) noexcept
    {
        const bool pingPong = stereo && style != 0;
        const float right = style == 2 ? 1.0f : 0.0f;

        if (! ready)
        {
            amount.reset ((double) sampleRate, 0.3);
            side.reset ((double) sampleRate, 0.3);
            amount.setCurrentAndTargetValue (pingPong ? 1.0f : 0.0f);
            side.setCurrentAndTargetValue (right);
            ready = true;
        }
        else if (pingPong)
        {
            if (amount.getCurrentValue() == 0.0f && ! amount.isSmoothing())
                side.setCurrentAndTargetValue (right);
            else
                side.setTargetValue (right);

            amount.setTargetValue (1.0f);
        }
        else
        {
            amount.setTargetValue (0.0f);
        }

        amountRamping = amount.isSmoothing();
        sideRamping = side.isSmoothing();
        steadyBlend = { smoothstep (clamp01 (amount.getTargetValue())), smoothstep (clamp01 (side.getTargetValue())) };
    }

    /** True while this block's style blend moves. */
    bool isRamping() const noexcept { return amountRamping || sideRamping; }

    /** The blend of the next sample of this block. */
    Blend nextBlend() noexcept
    {
        return { amountRamping ? smoothstep (clamp01 (amount.getNextValue())) : steadyBlend.amount,
                 sideRamping ? smoothstep (clamp01 (side.getNextValue())) : steadyBlend.side };
    }

    /** The two writes of one sample, normal and ping-pong: without any ping-pong
       exactly the normal ones. stereoPath: each channel feeds back on its own
       (else their mean does). */
    static std::pair<float, float> writes (const Blend& b, const Gains& g, bool stereo, bool stereoPath, float dryL,
                                           float dryR, float lL, float lR) noexcept
    {
        float baseL, baseR, fbm = 0.0f;

        if (stereoPath)
        {
            baseL = dryL * g.input + g.loop * lL;
            baseR = dryR * g.input + g.loop * lR;
        }
        else
        {
            const float x = stereo ? (dryL + dryR) * 0.5f : dryL;
            fbm = (lL + lR) * 0.5f * g.loop;
            baseL = baseR = g.input * x + fbm;
        }

        if (! (b.amount > 0.0f))
            return { baseL, baseR };

        const float e1 = (dryL + dryR) * 0.5f * 0.7071f * g.input;
        const float q = juce::jmin (g.loop * g.loop, 2.56f);
        float ppL, ppR;

        if (b.side <= 0.0f)
        {
            ppL = lR * q + e1;
            ppR = lL;
        }
        else if (b.side >= 1.0f)
        {
            ppL = lR;
            ppR = lL * q + e1;
        }
        else
        {
            const auto [w0, w1] = pingPongWeights (g.loop, b.side);
            const float a = b.side * juce::MathConstants<float>::halfPi;
            ppL = cosOfRadians (a) * e1 + lR * w0;
            ppR = sinOfRadians (a) * e1 + lL * w1;
        }

        float writeL = baseL + (ppL - baseL) * b.amount;
        float writeR = baseR + (ppR - baseR) * b.amount;

        // While normal and ping-pong feedback blend, the mixed loop never exceeds
        // the loop gain.
        if (! stereoPath && stereo && b.amount < 1.0f)
        {
            const auto [w0, w1] = pingPongWeights (g.loop, b.side);
            const float h = (1.0f - b.amount) * 0.5f * g.loop;
            const float r = std::sqrt ((w1 * b.amount + h) * (w0 * b.amount + h));
            const float k = r + h > 0.0f ? juce::jmin (g.loop / (r + h), 1.0f) : 1.0f;
            writeL += ((lR * w0 - fbm) * b.amount + fbm) * (k - 1.0f);
            writeR += ((lL * w1 - fbm) * b.amount + fbm) * (k - 1.0f);
        }

        return { writeL, writeR };
    }

    /** Writes one sample into the memory. */
    static void write (DelayMemory& memory, const Blend& b, const Gains& g, bool stereo, bool stereoPath, float dryL,
                       float dryR, float lL, float lR) noexcept
    {
        const auto [writeL, writeR] = writes (b, g, stereo, stereoPath, dryL, dryR, lL, lR);
        memory.write (writeL, writeR);
    }

    /** Writes a run of n samples with one blend and gains into the memory. */
    static void writeRun (DelayMemory& memory, const Blend& b, const Gains& g, bool stereo, bool stereoPath,
                          const float* dryL, const float* dryR, const float* loopL, const float* loopR, int n) noexcept
    {
        if (! (b.amount > 0.0f) && stereoPath)
        {
            // Normal feedback, each channel on its own: the writes of writes() over whole spans.
            memory.writeRunInSpans (n,
                                    [&] (float* left, float* right, int j, int count) noexcept
                                    {
                                        scaleAndAdd (left, dryL + j, g.input, loopL + j, g.loop, count);
                                        scaleAndAdd (right, dryR + j, g.input, loopR + j, g.loop, count);
                                    });
            return;
        }

        memory.writeRun (n,
                         [&] (int j) noexcept
                         { return writes (b, g, stereo, stereoPath, dryL[j], dryR[j], loopL[j], loopR[j]); });
    }

private:
    /** out[k] = x[k] * a + b * y[k] for k < n, four at a time. */
    static void scaleAndAdd (float* out, const float* x, float a, const float* y, float b, int n) noexcept
    {
        int k = 0;

#if JUCE_USE_SSE_INTRINSICS
        const __m128 av = _mm_set1_ps (a), bv = _mm_set1_ps (b);

        for (; k + 4 <= n; k += 4)
            _mm_storeu_ps (out + k,
                           _mm_add_ps (_mm_mul_ps (_mm_loadu_ps (x + k), av), _mm_mul_ps (bv, _mm_loadu_ps (y + k))));
#endif

        for (; k < n; ++k)
            out[k] = x[k] * a + b * y[k];
    }

    juce::SmoothedValue<float> amount, side;
    bool ready = false;
    bool amountRamping = false, sideRamping = false;
    Blend steadyBlend;
};
} // namespace zel
