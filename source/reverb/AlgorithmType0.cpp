#include "reverb/AlgorithmType0.h"

#include "dsp/DspMath.h"
#include "dsp/LaneBatch.h"
#include "reverb/ReverbLfoLanes.h"
#include "reverb/ReverbMath.h"
#include "reverb/WideBlockAlgorithmMembers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

namespace zel
{
namespace
{
constexpr int numLines = AlgorithmType0::numLines;

/** Below this a recirculating value is inaudible; flushing it keeps denormals out of the loop. */
constexpr float flushFloor = 1.0e-30f;

constexpr float inputSideSign[numLines] { +1.0f, -1.0f, +1.0f, +1.0f, -1.0f, +1.0f, -1.0f, -1.0f };
constexpr float sideGain = 0.62f;
constexpr float inputAllpassGainA = 0.46f;
constexpr float inputAllpassGainB = 0.52f;
constexpr float allpassBLengthRatio = 2.73f;
constexpr float secondOutputAllpassRatio = 0.73f;
constexpr float maxOutputAllpassGain = 0.95f;
constexpr float injectionGain = 0.24f;
constexpr float loopDriveOffset = 0.035f;
constexpr float modDepthSeconds = 0.00065f;

/** Input allpass A and output allpass 1 alternate in sign from line to line. */
float firstStageSign (int i) noexcept
{
    return i % 2 == 0 ? 1.0f : -1.0f;
}

/** Input allpass B and output allpass 2 are inverted on every third line. */
float secondStageSign (int i) noexcept
{
    return i % 3 == 0 ? -1.0f : 1.0f;
}

float lfoRateFactor (int i) noexcept
{
    return 0.65f + 0.055f * (float) i;
}

/** Input allpass A's gain alternates in sign, B's is inverted on every third line. */
constexpr float inputAllpassGainsA[numLines] { inputAllpassGainA,  -inputAllpassGainA, inputAllpassGainA,
                                               -inputAllpassGainA, inputAllpassGainA,  -inputAllpassGainA,
                                               inputAllpassGainA,  -inputAllpassGainA };
constexpr float inputAllpassGainsB[numLines] { -inputAllpassGainB, inputAllpassGainB, inputAllpassGainB,
                                               -inputAllpassGainB, inputAllpassGainB, inputAllpassGainB,
                                               -inputAllpassGainB, inputAllpassGainB };

std::uint32_t lfoSeedOffset (int i) noexcept
{
    return 17u + 41000u * (std::uint32_t) i;
}

/** AlgorithmType0::outputAllpassStep for every line: y[i] from x[i] through states[i] at gains[i]. */
[[gnu::always_inline]] inline void outputAllpassLanes (float* states, const float* x, const float* gains,
                                                       float* y) noexcept
{
    int i = 0;

#if ZEL_REVERB_MATH_SSE
    // outputAllpassStep four lines at a time; the flushes as masks (a NaN fails both tests).
    const __m128 magnitude = _mm_castsi128_ps (_mm_set1_epi32 (0x7FFFFFFF));
    const __m128 lo = _mm_set1_ps (flushFloor), hi = _mm_set1_ps (std::numeric_limits<float>::max());
    const auto flush = [&] (__m128 v) noexcept
    {
        const __m128 m = _mm_and_ps (v, magnitude);
        return _mm_and_ps (v, _mm_and_ps (_mm_cmpge_ps (m, lo), _mm_cmple_ps (m, hi)));
    };

    for (; i + 4 <= numLines; i += 4)
    {
        const __m128 in = _mm_loadu_ps (x + i), g = _mm_loadu_ps (gains + i);
        const __m128 out = _mm_sub_ps (_mm_loadu_ps (states + i), _mm_mul_ps (g, in));
        _mm_storeu_ps (states + i, flush (_mm_add_ps (_mm_mul_ps (g, out), in)));
        _mm_storeu_ps (y + i, flush (out));
    }
#endif

    for (; i < numLines; ++i)
        y[i] = AlgorithmType0::outputAllpassStep (states[i], x[i], gains[i]);
}
} // namespace

float AlgorithmType0::outputAllpassStep (float& state, float x, float gain) noexcept
{
    const float y = state - gain * x;
    state = flushToZero (gain * y + x, flushFloor);
    return flushToZero (y, flushFloor);
}

void AlgorithmType0::prepare (double newSampleRate, bool widestLanes)
{
    // The bank hands over a sanitised rate; anything else must not size the buffers.
    sampleRate = std::isfinite (newSampleRate) && newSampleRate >= 1.0 ? newSampleRate : 44100.0;
    wideBlocks = widestLanes && laneBatch::hasFourLanes();

    lines.resize ((int) std::ceil (0.42 * sampleRate) + 16);
    lines.setFadeRate (sampleRate);

    inputAllpassA.prepare (sampleRate, 0.04);
    inputAllpassB.prepare (sampleRate, 0.09);
    inputAllpassA.setGains (inputAllpassGainsA);
    inputAllpassB.setGains (inputAllpassGainsB);

    // Seeded from fixed offsets, never from the current state: every prepare gives the same
    // modulation.
    for (int i = 0; i < numLines; ++i)
    {
        auto& lfo = lfos[(size_t) i];
        lfo.seed (lfoSeedOffset (i));
        lfo.setRatios (0.71f + 0.067f * (float) i, 0.23f + 0.031f * (float) i);
    }

    reset();
}

void AlgorithmType0::setProgram (int baseId, float newSize) noexcept
{
    voicing = type0::findVoicing (baseId);
    setSize (newSize, true);
}

void AlgorithmType0::setSize (float newSize, bool immediate) noexcept
{
    size = newSize;
    const float r = std::sqrt (size); // not a number for a negative size: the allpasses keep their lengths
    const float rate = (float) sampleRate;

    for (int i = 0; i < numLines; ++i)
    {
        const auto index = (size_t) i;
        lines.setDelay (index, size * voicing.lineMs[i] * 0.001f * rate, sampleRate, immediate);

        const float allpassMs = voicing.allpassMs[i];
        inputAllpassA.setBaseLength (index, r * allpassMs * 0.001f * rate, immediate);
        inputAllpassB.setBaseLength (index, allpassBLengthRatio * r * allpassMs * 0.001f * rate, immediate);
    }
}

void AlgorithmType0::reset() noexcept
{
    decayFilters.reset();

    for (size_t i = 0; i < (size_t) numLines; ++i)
        lines.clear (i, lines.getCurrentLength (i));

    inputAllpassA.restartAll();
    inputAllpassB.restartAll();

    outputAllpassState1.fill (0.0f);
    outputAllpassState2.fill (0.0f);

    for (auto& lfo : lfos)
        lfo.reset();
}

void AlgorithmType0::setNamedProgram (bool isNamedProgram) noexcept
{
    for (auto& lfo : lfos)
        lfo.setNamedProgram (isNamedProgram);
}

float AlgorithmType0::getLineLength (int line) const noexcept
{
    return lines.getCurrentLength ((size_t) line);
}

bool AlgorithmType0::isLineGliding (int line) const noexcept
{
    return lines[(size_t) line].isFading();
}

float AlgorithmType0::getInputAllpassBaseLength (int stage, int line) const noexcept
{
    return (stage == 0 ? inputAllpassA : inputAllpassB)[(size_t) line].baseLength;
}

void AlgorithmType0::updateOutputGains() noexcept
{
    const float g1Magnitude = voicing.outputAllpassGain;
    const float g2Magnitude = secondOutputAllpassRatio * voicing.outputAllpassGain;

    if (g1Magnitude == outputGainsFor[0] && g2Magnitude == outputGainsFor[1])
        return;

    outputGainsFor[0] = g1Magnitude;
    outputGainsFor[1] = g2Magnitude;

    for (int i = 0; i < numLines; ++i)
    {
        outputGains1[(size_t) i] =
            std::clamp (firstStageSign (i) * g1Magnitude, -maxOutputAllpassGain, maxOutputAllpassGain);
        outputGains2[(size_t) i] =
            std::clamp (secondStageSign (i) * g2Magnitude, -maxOutputAllpassGain, maxOutputAllpassGain);
    }
}

template <bool wide>
inline void AlgorithmType0::processSamples (const float* inLeft, const float* inRight,
                                            const AlgorithmControls& controls, AlgorithmOutputBlock& out,
                                            int count) noexcept
{
    constexpr int maxLength = AlgorithmOutputBlock::maxLength;
    const float decay = controls.decaySeconds;
    const SoftSaturator inputDrive (controls.shape, voicing.driveScale);
    const SoftSaturator loopDrive (controls.shape, voicing.driveScale + loopDriveOffset);

    // Nothing before the lines hears the loop, and the oscillators hear nothing at all: the input
    // diffusion and the line offsets run over the whole stretch first, stage by stage, which leaves
    // the loop alone in the per-sample part.
    float diffused[maxLength][numLines];

    // Each line's own mix of the input, driven, then diffused by its two allpasses.
    for (int j = 0; j < count; ++j)
    {
        const float mid = (inLeft[j] + inRight[j]) * 0.5f;
        const float side = (inLeft[j] - inRight[j]) * 0.5f;

        for (int i = 0; i < numLines; ++i)
            diffused[j][i] = mid + inputSideSign[i] * sideGain * side;

        if constexpr (wide)
            inputDrive.applyWide (diffused[j]);
        else
            inputDrive.apply (diffused[j]);
    }

    for (auto* allpass : { &inputAllpassA, &inputAllpassB })
    {
        for (int j = 0; j < count; ++j)
        {
            if constexpr (wide)
                allpass->processWide (diffused[j], sampleRate, decay);
            else
                allpass->process (diffused[j], sampleRate, decay);
        }
    }

    const float modScale = controls.modDepth * voicing.modDepthScale * modDepthSeconds * (float) sampleRate;
    float rates[numLines];

    for (int i = 0; i < numLines; ++i)
        rates[i] = lfoRateFactor (i) * controls.modRateHz;

    float offsets[maxLength][numLines];

    for (int j = 0; j < count; ++j)
    {
        lfos.nextTicked<1> ({ rates }, sampleRate, { offsets[j] });

        for (float& offset : offsets[j])
            offset *= modScale;
    }

    updateOutputGains();

    const float loopDecay = std::max (decay, 0.001f);
    const float early = voicing.earlyGain * 0.25f;
    const float late = voicing.lateGain * hadamard8Scale;
    // Only a crossfade changes a line's length while the stretch plays: without one, the decay
    // filters see the inputs of the stretch's first sample throughout.
    const bool sameFilterInputs = lines.isSteady() && DecayFilterLanes<numLines>::repeatable (loopDecay, controls);

    // The modulated cubic reads. Where the whole stretch reads what was written before it, they run
    // over the stretch ahead of the rest of the loop, and the loop stage by stage: the samples' long
    // chains then overlap instead of waiting on each other's.
    float loopOuts[maxLength][numLines];
    bool readAhead = false;

    if constexpr (wide)
        readAhead = lines.readCubicAheadWide (offsets, count, loopOuts);
    else
        readAhead = lines.readCubicAhead (offsets, count, loopOuts);

    // Each line's two output allpasses, the mix and the decay filters, then the new input: lines
    // with a lossier loop take proportionally less of it, which evens out the tail. loopOuts keeps
    // the lines' outputs ahead of the mix, for the late pair.
    float returning[maxLength][numLines];

    const auto filterLoop = [&] (int j)
    {
        float firstStage[numLines], mixed[numLines];
        outputAllpassLanes (outputAllpassState1.data(), loopOuts[j], outputGains1.data(), firstStage);
        outputAllpassLanes (outputAllpassState2.data(), firstStage, outputGains2.data(), mixed);
        std::copy (std::begin (mixed), std::end (mixed), std::begin (loopOuts[j]));
        fwht8 (mixed);

        float damped[numLines], weights[numLines];
        decayFilters.processLoop (mixed, lines, j > 0 && sameFilterInputs, loopDecay, controls, sampleRate, damped,
                                  weights);

        for (int i = 0; i < numLines; ++i)
            returning[j][i] = damped[i] + injectionGain * weights[i] * diffused[j][i];
    };

    // The saturator; flushed below flushFloor, as the lines store them (what
    // ReverbDelayLine::storable keeps).
    static_assert (flushFloor == 1.0e-30f);

    const auto shape = [&] (float (&x)[numLines])
    {
        if constexpr (wide)
        {
            loopDrive.applyWide (x);
            flushLanesWide (x, flushFloor);
        }
        else
        {
            loopDrive.apply (x);
            flushLanes (x, flushFloor);
        }
    };

    const auto finish = [&] (int j)
    {
        lines.writeStorable (returning[j]);

        const auto& d = diffused[j];
        const auto& e = loopOuts[j];
        out.earlyLeft[j] = finiteOr ((d[0] + d[2] + d[5] - d[7]) * early, 0.0f);
        out.earlyRight[j] = finiteOr ((d[1] + d[3] - d[4] + d[6]) * early, 0.0f);
        out.lateLeft[j] = finiteOr ((e[0] + e[2] + e[4] + e[7]) * late, 0.0f);
        out.lateRight[j] = finiteOr ((e[1] + e[3] + e[5] + e[6]) * late, 0.0f);
    };

    if (readAhead)
    {
        // Stage by stage over the stretch: only the allpasses and the decay filters carry state from
        // one sample to the next, and the lines are written after every read.
        for (int j = 0; j < count; ++j)
            filterLoop (j);

        for (int j = 0; j < count; ++j)
            shape (returning[j]);

        for (int j = 0; j < count; ++j)
            finish (j);

        return;
    }

    for (int j = 0; j < count; ++j)
    {
        if constexpr (wide)
            lines.readCubicWide (offsets[j], loopOuts[j]);
        else
            lines.readCubic (offsets[j], loopOuts[j]);

        filterLoop (j);
        shape (returning[j]);
        finish (j);
    }
}

template class WideBlockAlgorithm<AlgorithmType0>;
} // namespace zel
