#include "reverb/AlgorithmType2.h"

#include "dsp/DspMath.h"
#include "reverb/ReverbMath.h"

#include <algorithm>
#include <cmath>

namespace zel
{
namespace
{
/** Anything quieter than this (about -600 dB) is silence; flushing it keeps the loop from
    crawling through denormals for minutes after the input stops. */
constexpr float flushFloor = 1.0e-30f;
constexpr float hadamardScale = 0.35355338f;
constexpr double lineSeconds = 0.7;
constexpr double allpassSeconds = 0.075;

constexpr float sideAmount = 0.72f;
constexpr float injection = 0.19f;
constexpr float loopDrive = 0.018f;
/** The borrowed oscillator runs at this share of the rate and this share of its depth. */
constexpr float borrowedRate = 0.11f;
constexpr float borrowedDepth = 0.24f;

constexpr int borrowedLfo (int line) noexcept
{
    return (line + 3) % type2::numLines;
}

float ownRateFactor (int line) noexcept
{
    return 0.47f + 0.063f * (float) line;
}
} // namespace

void AlgorithmType2::prepare (double newSampleRate)
{
    sampleRate = std::isfinite (newSampleRate) && newSampleRate >= 1.0 ? newSampleRate : 44100.0;

    for (auto& line : lines)
    {
        line.resize ((int) std::ceil (lineSeconds * sampleRate) + 16);
        line.setFadeRate (sampleRate);
    }

    for (int i = 0; i < numLines; ++i)
    {
        inputAllpassA[(size_t) i].prepare (sampleRate, allpassSeconds);
        inputAllpassB[(size_t) i].prepare (sampleRate, allpassSeconds);
        loopAllpass[(size_t) i].prepare (sampleRate, allpassSeconds);

        // The seed is set, not combined with the previous state: every prepare starts the same way.
        auto& lfo = lfos[(size_t) i];
        lfo.seed (type2::lfoSeedOffsets[i]);
        lfo.setRatios (0.53f + 0.071f * (float) i, 0.19f + 0.043f * (float) i);
    }

    // The buffers were just emptied at length 1: put the voicing's lengths back for the new rate.
    setSize (size, true);
    reset();
}

void AlgorithmType2::setProgram (int baseId, float newSize) noexcept
{
    voicing = type2::voicingFor (baseId);
    setSize (newSize, true);
}

void AlgorithmType2::setSize (float newSize, bool immediate) noexcept
{
    size = newSize;
    const float rootSize = std::sqrt (newSize);
    const float rate = (float) sampleRate;

    for (int i = 0; i < numLines; ++i)
    {
        lines[(size_t) i].setDelay (newSize * voicing.lineMs[i] * 0.001f * rate, sampleRate, immediate);
        // A negative size gives non-finite allpass lengths, which keep the old ones.
        inputAllpassA[(size_t) i].setBaseLength (rootSize * voicing.allpassAMs[i] * 0.001f * rate, immediate);
        inputAllpassB[(size_t) i].setBaseLength (rootSize * voicing.allpassBMs[i] * 0.001f * rate, immediate);
        loopAllpass[(size_t) i].setBaseLength (rootSize * voicing.loopAllpassMs[i] * 0.001f * rate, immediate);
    }
}

void AlgorithmType2::setNamedProgram (bool isNamedProgram) noexcept
{
    for (auto& lfo : lfos)
        lfo.setNamedProgram (isNamedProgram);
}

void AlgorithmType2::reset() noexcept
{
    for (auto& filter : decayFilters)
        filter.reset();

    for (auto& line : lines)
        line.clear (line.getCurrentLength());

    for (int i = 0; i < numLines; ++i)
    {
        inputAllpassA[(size_t) i].restart();
        inputAllpassB[(size_t) i].restart();
        loopAllpass[(size_t) i].restart();
    }

    for (auto& lfo : lfos)
        lfo.reset();
}

AlgorithmOutputs AlgorithmType2::process (float inLeft, float inRight, const AlgorithmControls& controls) noexcept
{
    const float rate = (float) sampleRate;
    const float mid = flushToZero ((inLeft + inRight) * 0.5f, flushFloor);
    const float side = flushToZero ((inLeft - inRight) * 0.5f, flushFloor);
    const float decaySeconds = controls.decaySeconds;
    const float depthSamples = controls.modDepth * 0.001f * rate;

    float diffused[numLines];
    float loopOut[numLines];

    for (int i = 0; i < numLines; ++i)
    {
        const auto index = (size_t) i;

        // Diffusion of the line's own mix of the input.
        const float x = mid + type2::sideSigns[i] * sideAmount * side;
        const float a =
            inputAllpassA[index].process (x, type2::allpassASigns[i] * voicing.gainA, sampleRate, decaySeconds);
        diffused[i] = flushToZero (
            inputAllpassB[index].process (a, type2::allpassBSigns[i] * voicing.gainB, sampleRate, decaySeconds),
            flushFloor);

        // Modulated cubic read: the line's own oscillator plus a slow one borrowed from line i + 3.
        const float own = lfos[index].next (ownRateFactor (i) * controls.modRateHz, sampleRate);
        const float borrowed = lfos[(size_t) borrowedLfo (i)].next (borrowedRate * controls.modRateHz, sampleRate);
        const float offset =
            (voicing.modDepthSecond * borrowedDepth * borrowed + voicing.modDepthMain * own) * depthSamples;
        const float y = flushToZero (lines[index].read (offset, true), flushFloor);

        // Fixed-length allpass inside the loop.
        loopOut[i] = flushToZero (
            loopAllpass[index].process (y, type2::allpassASigns[i] * voicing.loopGain, sampleRate, 0.0f), flushFloor);
    }

    float mixed[numLines];
    std::copy (std::begin (loopOut), std::end (loopOut), std::begin (mixed));
    fwht8 (mixed);

    const float decay = std::max (decaySeconds, 0.001f);
    const bool quantise = voicing.quantiserBits < type2::quantiserOffBits;
    RelativeMidGains midGains (decayFilters);

    for (int i = 0; i < numLines; ++i)
    {
        const auto index = (size_t) i;
        auto& filter = decayFilters[index];

        // The loss is computed over the whole loop: line plus loop allpass.
        const float loopSeconds =
            (float) ((lines[index].getCurrentLength() + loopAllpass[index].getCurrentLength()) / sampleRate);
        const float f = filter.process (mixed[i], loopSeconds, decay, controls, sampleRate);

        // Lines with a lossier loop take proportionally less new input, which evens out the tail.
        float v = f + injection * midGains.after (index) * diffused[i];

        if (quantise)
            v = quantiseToBits (v, voicing.quantiserBits);

        v = softSaturate (v, controls.shape, loopDrive);
        lines[index].line.write (flushToZero (v, flushFloor));
    }

    const float early = voicing.earlyGain * 0.25f;
    const float late = voicing.lateGain * hadamardScale;
    const auto& d = diffused;
    const auto& e = loopOut;

    AlgorithmOutputs out;
    out.earlyLeft = flushToZero ((d[1] + d[3] - d[4] + d[6]) * early, flushFloor);
    out.earlyRight = flushToZero ((d[0] + d[2] + d[5] - d[7]) * early, flushFloor);
    out.lateLeft = flushToZero ((e[1] + e[3] + e[5] + e[6]) * late, flushFloor);
    out.lateRight = flushToZero ((e[0] + e[2] + e[4] + e[7]) * late, flushFloor);
    return out;
}
} // namespace zel
