#include "reverb/AlgorithmType1.h"

#include "dsp/DspMath.h"
#include "reverb/LibrarySine.h"
#include "reverb/ReverbMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zel
{
namespace
{
constexpr int numLines = AlgorithmType1::numLines;
constexpr int numStages = AlgorithmType1::numStages;

/** Below this a recirculating value is inaudible; flushing it keeps denormals out of the loop. */
constexpr float flushFloor = 1.0e-30f;

constexpr float leftStageSign[numStages] { +1.0f, -1.0f, +1.0f, -1.0f };
constexpr float rightStageSign[numStages] { -1.0f, +1.0f, -1.0f, +1.0f };
constexpr float rightIntoLineSign[numLines] { +1.0f, -1.0f, +1.0f, -1.0f };
constexpr float leftIntoLineSign[numLines] { +1.0f, +1.0f, -1.0f, -1.0f };
constexpr float injectionGain = 0.38f;
constexpr float loopDrive = 0.025f;
constexpr float modDepthSeconds = 0.00075f;

float lfoRateFactor (int i) noexcept
{
    return 0.61f + 0.12f * (float) i;
}

std::uint32_t lfoSeedOffset (int i) noexcept
{
    return 17u + 83000u * (std::uint32_t) i;
}

/** The right chain runs slightly longer than the left, so a mono input still splits in two. */
float rightLengthFactor (int stage) noexcept
{
    return 1.0f + 0.013f * (float) (stage + 1);
}

/** Loud samples are rounded to the voicing's word length, quiet ones pass untouched, with a
    smooth blend between 8 and 64 steps of the grid. Works on every line's value at once, without
    branches or library calls: the clamps, the smoothstep and the rounding (half away from zero) are
    spelled out as comparisons, which keeps every result exact. With SSE the four lines go as one
    register and each comparison as a mask, in the same operations and order as the scalar form, so
    both give the same bits; the masks also spare the loop the branches on noise-like values that a
    processor cannot predict. */
void blendQuantised (float (&values)[numLines], int bits) noexcept
{
    const int b = std::clamp (bits, 6, 24);
    const float scale = (float) (1 << (b - 1));
    const float q = (float) ((1 << (b - 1)) - 1);

#if ZEL_REVERB_MATH_SSE
    static_assert (numLines == 4);
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps (1.0f), minusOne = _mm_set1_ps (-1.0f);
    const __m128 qv = _mm_set1_ps (q);
    const __m128 v = _mm_loadu_ps (values);

    const __m128 magnitude = _mm_and_ps (v, _mm_castsi128_ps (_mm_set1_epi32 (0x7FFFFFFF)));
    const __m128 t =
        _mm_div_ps (_mm_sub_ps (_mm_mul_ps (magnitude, _mm_set1_ps (scale)), _mm_set1_ps (8.0f)), _mm_set1_ps (56.0f));
    const __m128 tLimited = selectLanes (_mm_cmplt_ps (t, zero), zero, selectLanes (_mm_cmplt_ps (one, t), one, t));
    const __m128 s = _mm_and_ps (_mm_cmpeq_ps (tLimited, tLimited), tLimited);
    const __m128 w =
        _mm_mul_ps (_mm_mul_ps (s, s), _mm_sub_ps (_mm_set1_ps (3.0f), _mm_mul_ps (_mm_set1_ps (2.0f), s)));

    const __m128 limited =
        selectLanes (_mm_cmplt_ps (v, minusOne), minusOne, selectLanes (_mm_cmplt_ps (one, v), one, v));
    const __m128 x = _mm_mul_ps (qv, limited);
    const __m128 isNumber = _mm_cmpeq_ps (x, x);
    const __m128 safe = _mm_and_ps (isNumber, x);
    const __m128 whole = _mm_cvtepi32_ps (_mm_cvttps_epi32 (safe));
    const __m128 fraction = _mm_sub_ps (safe, whole);
    const __m128 away = selectLanes (_mm_cmpge_ps (fraction, _mm_set1_ps (0.5f)), one,
                                     _mm_and_ps (_mm_cmple_ps (fraction, _mm_set1_ps (-0.5f)), minusOne));
    const __m128 rounded = selectLanes (isNumber, _mm_add_ps (whole, away), x);

    _mm_storeu_ps (values, _mm_add_ps (v, _mm_mul_ps (_mm_sub_ps (_mm_div_ps (rounded, qv), v), w)));
#else
    for (float& v : values)
    {
        // The blend weight: a NaN stays NaN through the clamp and then weighs 0.
        const float t = ((std::abs (v) * scale) - 8.0f) / 56.0f;
        const float tLimited = t < 0.0f ? 0.0f : (1.0f < t ? 1.0f : t);
        const float s = tLimited == tLimited ? tLimited : 0.0f;
        const float w = s * s * (3.0f - 2.0f * s);

        // Rounded to the grid: |x| <= q < 2^23, so the conversion truncates exactly and the
        // fraction is exact; a NaN rounds to itself. A zero that rounding would give as -0 comes
        // out as +0, which changes nothing below: q - v is the same for either zero.
        const float limited = v < -1.0f ? -1.0f : (1.0f < v ? 1.0f : v);
        const float x = q * limited;
        const float safe = x == x ? x : 0.0f;
        const float whole = (float) (int) safe;
        const float fraction = safe - whole;
        const float away = fraction >= 0.5f ? 1.0f : (fraction <= -0.5f ? -1.0f : 0.0f);
        const float rounded = x == x ? whole + away : x;

        v = v + (rounded / q - v) * w;
    }
#endif
}
} // namespace

void AlgorithmType1::prepare (double newSampleRate)
{
    // The bank hands over a sanitised rate; anything else must not size the buffers.
    sampleRate = std::isfinite (newSampleRate) && newSampleRate >= 1.0 ? newSampleRate : 44100.0;

    lines.resize ((int) std::ceil (0.36 * sampleRate) + 16);
    lines.setFadeRate (sampleRate);

    for (int stage = 0; stage < numStages; ++stage)
    {
        diffuserStages[(size_t) stage].prepare (sampleRate, 0.055);
    }

    // Seeded from fixed offsets, never from the current state: every prepare gives the same
    // modulation.
    for (int i = 0; i < numLines; ++i)
    {
        auto& lfo = lfos[(size_t) i];
        lfo.seed (lfoSeedOffset (i));
        lfo.setRatios (0.77f + 0.09f * (float) i, 0.31f + 0.04f * (float) i);
        // The loop quantises: the polynomial sine would move samples across its steps.
        lfo.setExactSine (true);
    }

    lfos.setLibrarySineLanes (librarySineLanesUsable());

    holdAllpassGains();
    reset();
}

void AlgorithmType1::setProgram (int baseId, float newSize) noexcept
{
    voicing = type1::findVoicing (baseId);
    holdAllpassGains();
    setSize (newSize, true);
}

void AlgorithmType1::holdAllpassGains() noexcept
{
    const float g = voicing.allpassGain;

    for (int stage = 0; stage < numStages; ++stage)
    {
        const float gains[2] { leftStageSign[stage] * g, rightStageSign[stage] * g };
        diffuserStages[(size_t) stage].setGains (gains);
    }
}

void AlgorithmType1::setSize (float newSize, bool immediate) noexcept
{
    size = newSize;
    const float r = std::sqrt (size); // not a number for a negative size: the allpasses keep their lengths
    const float rate = (float) sampleRate;

    for (int i = 0; i < numLines; ++i)
        lines.setDelay ((size_t) i, size * voicing.lineMs[i] * 0.001f * rate, sampleRate, immediate);

    for (int stage = 0; stage < numStages; ++stage)
    {
        const float left = r * voicing.allpassMs[stage] * 0.001f * rate;
        diffuserStages[(size_t) stage].setBaseLength (0, left, immediate);
        diffuserStages[(size_t) stage].setBaseLength (1, left * rightLengthFactor (stage), immediate);
    }
}

void AlgorithmType1::reset() noexcept
{
    decayFilters.reset();

    for (std::size_t i = 0; i < numLines; ++i)
        lines.clear (i, lines.getCurrentLength (i));

    for (auto& stage : diffuserStages)
        stage.restartAll();

    for (auto& lfo : lfos)
        lfo.reset();
}

void AlgorithmType1::setNamedProgram (bool isNamedProgram) noexcept
{
    for (auto& lfo : lfos)
        lfo.setNamedProgram (isNamedProgram);
}

float AlgorithmType1::getLineLength (int line) const noexcept
{
    return lines.getCurrentLength ((size_t) line);
}

bool AlgorithmType1::isLineGliding (int line) const noexcept
{
    return lines[(size_t) line].isFading();
}

float AlgorithmType1::getDiffuserBaseLength (int channel, int stage) const noexcept
{
    return diffuserStages[(size_t) stage][channel == 0 ? 0u : 1u].baseLength;
}

AlgorithmOutputs AlgorithmType1::process (float inLeft, float inRight, const AlgorithmControls& controls) noexcept
{
    AlgorithmOutputBlock out;
    processBlock (&inLeft, &inRight, controls, out, 1);
    return { out.earlyLeft[0], out.earlyRight[0], out.lateLeft[0], out.lateRight[0] };
}

void AlgorithmType1::processBlock (const float* inLeft, const float* inRight, const AlgorithmControls& controls,
                                   AlgorithmOutputBlock& out, int count) noexcept
{
    constexpr int maxLength = AlgorithmOutputBlock::maxLength;
    const float decay = controls.decaySeconds;

    // Nothing before the lines hears the loop, and the oscillators hear nothing at all: the two
    // diffuser chains (stage by stage, at the voicing's held gains) and the line offsets run over
    // the whole stretch first, which leaves the loop itself alone in the per-sample part.
    float pairs[maxLength][2];

    for (int j = 0; j < count; ++j)
    {
        pairs[j][0] = inLeft[j];
        pairs[j][1] = inRight[j];
    }

    for (auto& stage : diffuserStages)
        stage.processRun (pairs, count, sampleRate, decay);

    const float modScale = voicing.modDepthScale * controls.modDepth * modDepthSeconds * (float) sampleRate;
    float rates[numLines];

    for (int i = 0; i < numLines; ++i)
        rates[i] = lfoRateFactor (i) * controls.modRateHz;

    // The oscillators step through the stretch first, with the library's own sines: the loop
    // quantises (see prepare).
    float offsets[maxLength][numLines];

    for (int j = 0; j < count; ++j)
    {
        lfos.next (rates, sampleRate, offsets[j]);

        for (float& offset : offsets[j])
            offset *= modScale;
    }

    const float loopDecay = std::max (decay, 0.001f);
    const SoftSaturator drive (controls.shape, loopDrive);
    const float early = voicing.earlyGain;
    const float late = voicing.lateGain * 0.5f;
    // Only a crossfade changes a line's length while the stretch plays: without one, the decay
    // filters see the inputs of the stretch's first sample throughout.
    const bool sameFilterInputs = lines.isSteady() && DecayFilterLanes<numLines>::repeatable (loopDecay, controls);

    for (int j = 0; j < count; ++j)
    {
        const float dL = pairs[j][0], dR = pairs[j][1];
        float y[numLines];
        lines.readCubic (offsets[j], y);

        const float h[numLines] { (y[0] + y[1] + y[2] + y[3]) * 0.5f, (y[0] - y[1] + y[2] - y[3]) * 0.5f,
                                  (y[0] + y[1] - y[2] - y[3]) * 0.5f, (y[0] - y[1] - y[2] + y[3]) * 0.5f };

        float injections[numLines], damped[numLines], weights[numLines];

        for (int i = 0; i < numLines; ++i)
            injections[i] = 0.5f * (rightIntoLineSign[i] * dR + leftIntoLineSign[i] * dL);

        decayFilters.processLoop (h, lines, j > 0 && sameFilterInputs, loopDecay, controls, sampleRate, damped,
                                  weights);

        float returning[numLines];

        for (int i = 0; i < numLines; ++i)
            returning[i] = damped[i] + injectionGain * weights[i] * injections[i];

        drive.apply (returning);

        // Flushed below flushFloor, as the lines store them (what ReverbDelayLine::storable keeps).
        static_assert (flushFloor == 1.0e-30f);

        blendQuantised (returning, voicing.quantiserBits);

        flushLanes (returning, flushFloor);

        lines.writeStorable (returning);

        out.earlyLeft[j] = finiteOr ((0.72f * dL + 0.18f * dR) * early, 0.0f);
        out.earlyRight[j] = finiteOr ((0.18f * dL + 0.72f * dR) * early, 0.0f);
        out.lateLeft[j] = finiteOr ((y[0] + y[1] - y[2] + y[3]) * late, 0.0f);
        out.lateRight[j] = finiteOr ((y[0] - y[1] + y[2] + y[3]) * late, 0.0f);
    }
}

} // namespace zel
