#include "reverb/AlgorithmType5.h"

#include "dsp/DspMath.h"
#include "reverb/ReverbMath.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include <juce_dsp/juce_dsp.h>

namespace zel
{
namespace
{
/** Anything quieter than this (about -600 dB) is silence; flushing it lets a tail end in exact
    zeros instead of crawling through denormals. */
constexpr float flushFloor = 1.0e-30f;
constexpr double lineSeconds = 0.54;
constexpr float twoPi = 6.2831853071795864f;
constexpr float injection = 0.235f;

/** flushToZero at flushFloor and finiteOr 0 without branches, so the eight lanes vectorise: a NaN or an
    infinity fails the comparison. */
[[gnu::always_inline]] inline float lanesFlushToZero (float x) noexcept
{
    const float magnitude = std::abs (x);
    return magnitude >= flushFloor && magnitude <= std::numeric_limits<float>::max() ? x : 0.0f;
}

[[gnu::always_inline]] inline float lanesFinite (float x) noexcept
{
    return std::abs (x) <= std::numeric_limits<float>::max() ? x : 0.0f;
}

float lengthFactor (int line, float spread) noexcept
{
    return line < 4 ? 1.0f - spread : 1.0f + spread;
}
} // namespace

void AlgorithmType5::prepare (double newSampleRate)
{
    sampleRate = std::isfinite (newSampleRate) && newSampleRate >= 1.0 ? newSampleRate : 44100.0;

    for (auto& line : lines)
    {
        // resize adds the reads' margin of 8 samples itself.
        line.resize (std::max ((int) std::ceil (lineSeconds * sampleRate) + 40, 16) - 8);
        line.setFadeRate (sampleRate);
    }

    // The seed is set, not combined with the previous state: every prepare starts the same way.
    for (int i = 0; i < numLines; ++i)
    {
        auto& lfo = lfos[(size_t) i];
        lfo.seed (type5::lfoSeedOffsets[i]);
        lfo.setPhases (0.79f * (float) i, 0.79f * (float) i * 0.618034f);
        lfo.setRatios (0.17f + 0.031f * (float) i, 0.071f + 0.018f * (float) i);
    }

    // The resonators and the lengths follow the new rate.
    setProgram (voicing.baseId, size);
    reset();
}

void AlgorithmType5::setProgram (int baseId, float newSize) noexcept
{
    voicing = type5::findVoicing (baseId);
    couplingNorm = 1.0f / std::sqrt (voicing.crossCoupling * voicing.crossCoupling + 1.0f);
    const float rate = (float) sampleRate;
    const float resonance = voicing.resonance;

    for (int i = 0; i < numLines; ++i)
    {
        auto& r = resonators;
        const auto index = (size_t) i;
        const float hz =
            std::clamp (29.0f * (float) i + 96.0f + resonance * ((i & 1) == 0 ? 72.0f : 49.0f), 20.0f, 0.45f * rate);
        const float radius = std::clamp ((float) (i % 3) * 0.0015f + resonance * 0.024f + 0.958f, 0.94f, 0.978f);
        r.poleRadius[index] = radius;
        r.a1[index] = 2.0f * radius * std::cos (twoPi * hz / rate);
        r.a2[index] = -radius * radius;
        r.inputGain[index] = (0.22f * resonance + 0.1f) * (1.0f - radius) * (1.0f - radius);

        for (int j = 0; j < numStages; ++j)
        {
            const float h = std::clamp (voicing.chainGain * std::max (1.0f - 0.046f * (float) j, 0.4f), -0.95f, 0.95f);
            chainCoefs[(size_t) j][(size_t) i] = ((i + j) & 1) != 0 ? -h : h;
        }
    }

    inputPole = onePolePole (std::clamp (115.0f * resonance + 165.0f, 5.0f, 0.45f * rate), rate);
    setSize (newSize, true);
}

void AlgorithmType5::setSize (float newSize, bool immediate) noexcept
{
    size = newSize;

    if (! std::isfinite (newSize))
        return;

    const float root = std::sqrt (std::clamp (newSize, 0.55f, 1.65f));
    const float samplesPerMs = 0.001f * (float) sampleRate;

    for (int i = 0; i < numLines; ++i)
        lines[(size_t) i].setDelay (root * voicing.lineMs[i] * lengthFactor (i, voicing.spread) * samplesPerMs,
                                    sampleRate, immediate);
}

void AlgorithmType5::reset() noexcept
{
    decayFilters.reset();

    for (auto& line : lines)
        line.clear (line.getCurrentLength());

    for (auto& stage : chainState)
        stage.fill (0.0f);

    inputStateLeft = inputStateRight = 0.0f;

    resonators.y1.fill (0.0f);
    resonators.y2.fill (0.0f);

    for (auto& lfo : lfos)
        lfo.reset();
}

AlgorithmOutputs AlgorithmType5::process (float inLeft, float inRight, const AlgorithmControls& controls) noexcept
{
    const float rate = (float) sampleRate;
    const float resonance = voicing.resonance;
    const float depthSamples = controls.modDepth * 0.0001f * rate;

    // Modulated line reads.
    float rates[numLines], offsets[numLines], raw[numLines];
    alignas (16) float z[numLines];

    for (int i = 0; i < numLines; ++i)
        rates[i] = (0.1f + 0.02f * (float) i) * controls.modRateHz;

    lfos.next (rates, sampleRate, offsets);

    for (float& o : offsets)
        o *= depthSamples;

    std::copy (std::begin (offsets), std::end (offsets), std::begin (readOffsets));
    CrossfadeDelay::readCubicLanes (lines, offsets, raw);
    std::copy (std::begin (raw), std::end (raw), std::begin (z));

    // Twelve first-order allpasses per line, a register of lines at a time through all twelve
    // stages. The flush needs no branch: the inputs are finite line reads and the coefficients stay
    // below 0.95, so only tiny values need catching (a NaN fails the comparison and is caught too).
    {
        using Register = juce::dsp::SIMDRegister<float>;
        static_assert (numLines % Register::size() == 0);
        const auto floor = Register::expand (flushFloor);

        for (size_t start = 0; start < (size_t) numLines; start += Register::size())
        {
            auto x = Register::fromRawArray (z + start);

            for (size_t j = 0; j < (size_t) numStages; ++j)
            {
                float* state = chainState[j].data() + start;
                const auto coef = Register::fromRawArray (chainCoefs[j].data() + start);
                const auto g = Register::fromRawArray (state) - coef * x;
                const auto next = g * coef + x;
                (next & Register::greaterThanOrEqual (Register::abs (next), floor)).copyToRawArray (state);
                x = g;
            }

            x.copyToRawArray (z + start);
        }
    }

    for (auto& value : z)
        value = lanesFlushToZero (value);

    // Resonators, mixed back into the chain outputs for the late pair; eight lanes at once.
    const float resonatorMix = 0.2f * resonance + 0.1f;
    float res[numLines];

    {
        auto& r = resonators;

        for (size_t i = 0; i < (size_t) numLines; ++i)
        {
            const float y = lanesFlushToZero (r.inputGain[i] * z[i] + r.a1[i] * r.y1[i] + r.a2[i] * r.y2[i]);
            r.y2[i] = r.y1[i];
            r.y1[i] = y;
            res[i] = lanesFinite (resonatorMix * y + z[i]);
        }
    }

    float mixed[numLines];
    std::copy (std::begin (z), std::end (z), std::begin (mixed));
    fwht8 (mixed);

    // Input: a low-shelf cut by the one-pole, then the drive.
    const float stateL = onePole (inputStateLeft, inLeft, inputPole);
    const float stateR = onePole (inputStateRight, inRight, inputPole);
    inputStateLeft = flushToZero (stateL, flushFloor);
    inputStateRight = flushToZero (stateR, flushFloor);
    const float xL =
        softSaturate ((inLeft - 0.8f * inputStateLeft) * 0.74f + 0.26f * inLeft, voicing.drive, controls.shape);
    const float xR =
        softSaturate ((inRight - 0.8f * inputStateRight) * 0.74f + 0.26f * inRight, voicing.drive, controls.shape);

    const float coupling = voicing.crossCoupling;
    const float decay = std::max (controls.decaySeconds, 0.001f);
    float coupled[numLines], loopLengths[numLines], damped[numLines], weights[numLines];

    for (int i = 0; i < numLines; ++i)
    {
        const float partner = mixed[(i + 4) & 7];
        coupled[i] = (mixed[i] + (i < 4 ? coupling : -coupling) * partner) * couplingNorm;
        loopLengths[i] = lines[(size_t) i].getCurrentLength();
    }

    decayFilters.process (coupled, loopLengths, decay, controls, sampleRate, damped, weights);

    // Lines with a lossier loop take proportionally less new input, which evens out the tail.
    float returning[numLines];

    for (int i = 0; i < numLines; ++i)
        returning[i] =
            damped[i] + weights[i] * injection * (xR * type5::rightInjection[i] + xL * type5::leftInjection[i]);

    const SoftSaturator loopDrive (voicing.drive + 0.035f, controls.shape);
    loopDrive.apply (returning);

    // Flushed below flushFloor, as the lines store them.
    static_assert (flushFloor == 1.0e-30f);

    for (float& v : returning)
        v = ReverbDelayLine::storable (v);

    for (int i = 0; i < numLines; ++i)
        lines[(size_t) i].line.writeStorable (returning[i]);

    const float early = 0.33f * voicing.earlyGain;
    const float late = 0.38f * voicing.lateGain;
    const float cross = voicing.lateCross;

    AlgorithmOutputs out;
    out.earlyLeft = flushToZero (early * (raw[0] + 0.64f * raw[1] + 0.36f * raw[2]), flushFloor);
    out.earlyRight = flushToZero (early * (raw[4] + 0.64f * raw[5] + 0.36f * raw[6]), flushFloor);
    out.lateLeft = flushToZero (late
                                    * (res[0] + 0.74f * res[1] + 0.52f * res[2] + 0.38f * res[3]
                                       + cross * (0.55f * (res[2] - res[3]) + res[5] - res[7])),
                                flushFloor);
    out.lateRight = flushToZero (late
                                     * (res[4] + 0.74f * res[5] + 0.52f * res[6] + 0.38f * res[7]
                                        + cross * (0.55f * (res[6] - res[7]) + res[1] - res[3])),
                                 flushFloor);
    return out;
}
} // namespace zel
