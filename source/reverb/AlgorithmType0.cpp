#include "reverb/AlgorithmType0.h"

#include "dsp/DspMath.h"
#include "reverb/ReverbLfoLanes.h"
#include "reverb/ReverbMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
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
} // namespace

float AlgorithmType0::outputAllpassStep (float& state, float x, float gain) noexcept
{
    const float y = state - gain * x;
    state = flushToZero (gain * y + x, flushFloor);
    return flushToZero (y, flushFloor);
}

void AlgorithmType0::outputAllpassLanes (float* states, const float* x, const float* gains, float* y) noexcept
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
        y[i] = outputAllpassStep (states[i], x[i], gains[i]);
}

void AlgorithmType0::prepare (double newSampleRate)
{
    // The bank hands over a sanitised rate; anything else must not size the buffers.
    sampleRate = std::isfinite (newSampleRate) && newSampleRate >= 1.0 ? newSampleRate : 44100.0;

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

AlgorithmOutputs AlgorithmType0::process (float inLeft, float inRight, const AlgorithmControls& controls) noexcept
{
    const float mid = (inLeft + inRight) * 0.5f;
    const float side = (inLeft - inRight) * 0.5f;
    const float decay = controls.decaySeconds;
    const float modScale = controls.modDepth * voicing.modDepthScale * modDepthSeconds * (float) sampleRate;
    const float g1Magnitude = voicing.outputAllpassGain;
    const float g2Magnitude = secondOutputAllpassRatio * voicing.outputAllpassGain;
    const SoftSaturator inputDrive (controls.shape, voicing.driveScale);
    const SoftSaturator loopDrive (controls.shape, voicing.driveScale + loopDriveOffset);

    // Each line's own mix of the input, driven and diffused by its two allpasses.
    float diffused[numLines];

    for (int i = 0; i < numLines; ++i)
        diffused[i] = mid + inputSideSign[i] * sideGain * side;

    inputDrive.apply (diffused);

    inputAllpassA.process (diffused, sampleRate, decay);
    inputAllpassB.process (diffused, sampleRate, decay);

    // Read each line and run its two output allpasses.
    float mixed[numLines];
    float lengths[numLines];

    float rates[numLines], modulation[numLines];

    for (int i = 0; i < numLines; ++i)
        rates[i] = lfoRateFactor (i) * controls.modRateHz;

    lfos.nextTicked<1> ({ rates }, sampleRate, { modulation });

    for (float& offset : modulation)
        offset *= modScale;

    float read[numLines];
    lines.readCubic (modulation, read);

    // The output allpass gains follow the voicing alone: worked out when it changes.
    if (g1Magnitude != outputGainsFor[0] || g2Magnitude != outputGainsFor[1])
    {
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

    for (int i = 0; i < numLines; ++i)
        lengths[i] = lines.getCurrentLength ((size_t) i);

    float firstStage[numLines];
    outputAllpassLanes (outputAllpassState1.data(), read, outputGains1.data(), firstStage);
    outputAllpassLanes (outputAllpassState2.data(), firstStage, outputGains2.data(), mixed);

    const float e0 = mixed[0], e1 = mixed[1], e2 = mixed[2], e3 = mixed[3];
    const float e4 = mixed[4], e5 = mixed[5], e6 = mixed[6], e7 = mixed[7];
    fwht8 (mixed);

    // Pass 2: damp each returning signal, add the diffused input and write it back.
    float damped[numLines], weights[numLines];
    decayFilters.process (mixed, lengths, std::max (decay, 0.001f), controls, sampleRate, damped, weights);

    float returning[numLines];

    for (int i = 0; i < numLines; ++i)
        returning[i] = damped[i] + injectionGain * weights[i] * diffused[i];

    loopDrive.apply (returning);

    // Flushed below flushFloor, as the lines store them (what ReverbDelayLine::storable keeps).
    static_assert (flushFloor == 1.0e-30f);

    flushLanes (returning, flushFloor);

    lines.writeStorable (returning);

    const float early = voicing.earlyGain * 0.25f;
    const float late = voicing.lateGain * hadamard8Scale;

    AlgorithmOutputs out;
    out.earlyLeft = finiteOr ((diffused[0] + diffused[2] + diffused[5] - diffused[7]) * early, 0.0f);
    out.earlyRight = finiteOr ((diffused[1] + diffused[3] - diffused[4] + diffused[6]) * early, 0.0f);
    out.lateLeft = finiteOr ((e0 + e2 + e4 + e7) * late, 0.0f);
    out.lateRight = finiteOr ((e1 + e3 + e5 + e6) * late, 0.0f);
    return out;
}
} // namespace zel
