/*
 * Runs algorithm type 6 at a reduced rate. process adds each input sample to a block sum and
 * writes it into two full-rate pre-delay lines; once a block of decimation samples is complete,
 * stepNetwork averages and quantises it, reads the six modulated lines, mixes them, damps them and
 * writes them back with the input, then forms four outputs that stay held until the next block.
 * setProgram derives reducedRate, which setSize, the line crossfade, the oscillators and the decay
 * filters all use, so setProgram must run after prepare and before process.
 */
#include "reverb/AlgorithmType6.h"

#include "dsp/DspMath.h"
#include "reverb/ReverbMath.h"

#include <algorithm>
#include <cmath>

namespace zel
{
namespace
{
// The buffers hold 0.85 s at the full rate, but lengths are counted at the reduced rate, so with
// decimation 3 they have room for 2.55 s.
constexpr double lineSeconds = 0.85;
constexpr double inputSeconds = 0.06;
constexpr float injection = 0.3f;

/** The reads drawn toward their quantised values: untouched while the largest is below half a step,
    fully quantised from four steps on, so quiet tails fade instead of sticking on one step. */
void quantiseReads (float (&x)[type6::numLines], int bits) noexcept
{
    float largest = 0.0f;

    for (const float v : x)
        largest = std::max (largest, std::abs (v));

    // With 8 bits steps is 127: the weight argument is below zero while the largest read is under
    // 0.5 / 127, about 0.0039, and reaches 1 at 4 / 127.
    const float steps = (float) ((1 << (std::clamp (bits, 1, 24) - 1)) - 1);
    const float w = smoothstep ((steps * largest - 0.5f) / 3.5f);

    if (w <= 0.0f)
        return;

    // The applied quantiser never goes below 6 bits, and the shift stays at most 23 so it fits an
    // int; 8 bits gives q = 127.
    const int b = std::clamp (bits, 6, 24);
    const float q = (float) ((1 << std::min (b - 1, 23)) - 1);

    // Each read is clamped to -1..1 before rounding, so a read outside that range is pulled toward
    // the clamped value by w.
    for (float& v : x)
        v += (std::round (q * std::clamp (v, -1.0f, 1.0f)) / q - v) * w;
}
} // namespace

void AlgorithmType6::prepare (double newSampleRate)
{
    sampleRate = std::isfinite (newSampleRate) && newSampleRate >= 1.0 ? newSampleRate : 44100.0;

    for (auto& line : lines)
    {
        // resize adds the reads' margin of 8 samples itself.
        line.resize (std::max ((int) std::ceil (lineSeconds * sampleRate) + 24, 16) - 8);
        // A placeholder fade rate; setProgram replaces it with the reduced rate.
        line.setFadeRate (std::max (0.5 * sampleRate, 1.0));
    }

    for (auto* input : { &inputLeft, &inputRight })
        input->resize (std::max ((int) std::ceil (inputSeconds * sampleRate) + 24, 16));

    for (int i = 0; i < numLines; ++i)
    {
        // The seed is set, not combined with the previous state: every prepare starts the same way.
        auto& lfo = lfos[(size_t) i];
        lfo.seed (type6::lfoSeedOffsets[i]);
        lfo.setPhases (1.13f * (float) i, 1.13f * (float) i * 0.618034f);
        lfo.setRatios (0.23f + 0.061f * (float) i, 0.11f + 0.031f * (float) i);
    }
}

void AlgorithmType6::setProgram (int baseId, float newSize) noexcept
{
    programId = baseId;
    voicing = &type6::voicingFor (baseId);

    const float angle = 0.18f * voicing->angleBase;
    rotationCos = std::cos (angle);
    rotationSin = std::sin (angle);

    // At 44100 Hz, decimation 3 gives 14700 Hz, the value the members start with.
    reducedRate = sampleRate / (double) voicing->decimation;

    // A length change crossfades over 0.1 s of real time.
    for (auto& line : lines)
        line.setFadeRate (std::max (reducedRate, 1.0));

    setSize (newSize, true);
}

void AlgorithmType6::setSize (float newSize, bool immediate) noexcept
{
    size = newSize;
    const float rate = (float) reducedRate;

    for (int i = 0; i < numLines; ++i)
    {
        // A 100 ms line at 14700 Hz and size 1 is 1470 reduced-rate samples.
        const float length = voicing->lineMs[i] * 0.001f * rate * newSize;

        if (std::isfinite (length))
            lines[(size_t) i].setDelay (length, reducedRate, immediate);
    }
}

void AlgorithmType6::reset() noexcept
{
    for (auto& filter : decayFilters)
        filter.reset();

    for (auto& line : lines)
        line.clear (line.getCurrentLength());

    inputLeft.clear();
    inputRight.clear();

    for (auto& lfo : lfos)
        lfo.reset();

    // Clearing the count and sums makes the next block start from its first sample.
    heldOutputs = {};
    blockCount = 0;
    sumLeft = sumRight = 0.0f;
}

AlgorithmOutputs AlgorithmType6::process (float inLeft, float inRight, const AlgorithmControls& controls) noexcept
{
    sumLeft += inLeft;
    sumRight += inRight;
    ++blockCount;

    // With decimation 3, the first two samples of a block only feed the pre-delays and return the
    // held outputs; the third steps the network.
    if (blockCount < voicing->decimation)
    {
        inputLeft.write (inLeft);
        inputRight.write (inRight);
        return heldOutputs;
    }

    // The direct copies are read before this sample enters them.
    const float directLeft = inputLeft.readLinear ((float) (0.011 * sampleRate));
    // The pre-delays run at the full rate: 0.011 s at 44100 Hz is 485.1 samples.
    const float directRight = inputRight.readLinear ((float) (0.014 * sampleRate));
    inputLeft.write (inLeft);
    inputRight.write (inRight);

    stepNetwork (controls, directLeft, directRight);
    return heldOutputs;
}

void AlgorithmType6::stepNetwork (const AlgorithmControls& controls, float pL, float pR) noexcept
{
    const auto& v = *voicing;
    const int bits = v.quantiserBits;
    const float decimation = (float) v.decimation;

    // The block averages, quantised like the converter of a reduced-resolution unit.
    const float gL = quantiseToBits (sumLeft / decimation, bits);
    const float gR = quantiseToBits (sumRight / decimation, bits);
    // The block count is reset here rather than in process, so process must call this once per
    // full block.
    blockCount = 0;
    sumLeft = sumRight = 0.0f;

    float x[numLines];
    // Depth is in reduced-rate samples, matching the line lengths.
    const float depth = controls.modDepth * v.modDepthScale * 0.0007f * (float) reducedRate;

    for (int i = 0; i < numLines; ++i)
    {
        const auto index = (size_t) i;
        const float o = lfos[index].next ((0.21f + 0.051f * (float) i) * controls.modRateHz, reducedRate);
        // Every line is read before any is written, so all six reads come from the previous block.
        x[i] = lines[index].readAllpassInterpolated (o * depth);
    }

    // Householder-style mix: each line gets a third of the sum less its own read.
    float m[numLines];
    // A third of the six-line sum minus each read is the negated Householder reflection with 2/N
    // for N = 6, which keeps the total energy.
    const float third = (x[0] + x[1] + x[2] + x[3] + x[4] + x[5]) / 3.0f;

    for (int i = 0; i < numLines; ++i)
        m[i] = finiteOr (third - x[i], 0.0f);

    // Plane rotations of the neighbouring pairs, each acting on what the previous one left.
    const float c = rotationCos, s = rotationSin;
    // r carries the value rotated so far; five rotations each pair it with the next line, and
    // whatever remains lands in the last line.
    float r = m[0];

    for (int i = 0; i < numLines - 1; ++i)
    {
        m[i] = c * r + s * m[i + 1];
        r = c * m[i + 1] - s * r;
    }

    m[numLines - 1] = r;

    const float decay = std::max (controls.decaySeconds, 0.001f);
    RelativeMidGains midGains (decayFilters);

    for (int i = 0; i < numLines; ++i)
    {
        const auto index = (size_t) i;
        auto& line = lines[index];
        // Line length is turned into seconds at the reduced rate so decay is set in real time.
        const float f = decayFilters[index].process (m[i], (float) (line.getCurrentLength() / reducedRate), decay,
                                                     controls, reducedRate);
        const float feed = gL * type6::leftWeights[i] + gR * type6::rightWeights[i];
        line.line.write (f + midGains.after (index) * injection * feed);
    }

    // Quantising after the writes leaves the feedback loop unquantised; only the outputs carry the
    // steps.
    quantiseReads (x, bits);

    const float crossO = (x[0] + x[1] - x[2] + x[3] - x[4] + x[5]) / 6.0f;
    const float crossH = (x[0] - x[1] + x[2] + x[3] - x[4] - x[5]) / 6.0f;

    float eL = v.earlyGain * (0.36f * (x[0] + x[2] - x[4]) + 0.5f * crossH + 0.62f * (0.9f * pL + 0.1f * pR));
    float eR = v.earlyGain * (0.36f * (x[1] + x[3] - x[5]) + 0.5f * crossO + 0.62f * (0.9f * pR + 0.1f * pL));
    const float lL = v.lateGain * ((x[0] + x[2] + x[4] - 0.35f * x[5]) * 0.40824828f + 0.2f * crossH);
    const float lR = v.lateGain * ((x[1] + x[3] + x[5] - 0.35f * x[4]) * 0.40824828f + 0.2f * crossO);

    // Programs flagged here get an extra 0.48 of the direct copies in the early pair.
    if (type6::addsDirectEarly (programId))
    {
        eL += 0.48f * v.earlyGain * pL;
        eR += 0.48f * v.earlyGain * pR;
    }

    // finiteOr zeroes any non-finite output, so the held values repeated between blocks stay
    // finite.
    if (type6::swapsChannels (programId))
        heldOutputs = { finiteOr (eR, 0.0f), finiteOr (eL, 0.0f), finiteOr (lR, 0.0f), finiteOr (lL, 0.0f) };
    else
        heldOutputs = { finiteOr (eL, 0.0f), finiteOr (eR, 0.0f), finiteOr (lL, 0.0f), finiteOr (lR, 0.0f) };
}
} // namespace zel
