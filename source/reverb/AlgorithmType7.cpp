#include "reverb/AlgorithmType7.h"

#include "dsp/DspMath.h"
#include "reverb/ReverbMath.h"

#include <algorithm>
#include <cmath>

namespace zel
{
namespace
{
constexpr double lineSeconds = 0.92;
constexpr double allpassSeconds = 0.095;
constexpr float hadamardScale = 0.35355338f;
constexpr float pi = 3.14159265358979f;
constexpr float twoPi = 6.2831853071795864f;
/** The second pass of the borrowed oscillator runs at this share of the rate. */
constexpr float borrowedRate = 0.073f;

/** Line k's oscillator takes its own step before the borrowed pass of line k - 3: lines run in
    order, and line k borrows from line k + 3 (mod 8). */
constexpr bool ownStepsFirst (int k) noexcept
{
    return k < 3;
}

/** sin and cos of an angle within +-2 pi, by the oscillators' polynomial (within 2.5e-7). */
void sinCos (float angle, float& s, float& c) noexcept
{
    const auto wrap = [] (float x) noexcept
    {
        x = x < 0.0f ? x + twoPi : x;
        return x >= twoPi ? x - twoPi : x;
    };

    s = sinOfPhase (wrap (angle));
    c = sinOfPhase (wrap (angle + 0.5f * pi));
}
} // namespace

void AlgorithmType7::prepare (double newSampleRate)
{
    sampleRate = std::isfinite (newSampleRate) && newSampleRate >= 1.0 ? newSampleRate : 44100.0;

    // resize adds the reads' margin of 8 samples itself.
    lines.resize (std::max ((int) std::ceil (lineSeconds * sampleRate) + 40, 16) - 8);
    lines.setFadeRate (sampleRate);

    allpassA.prepare (sampleRate, allpassSeconds);
    allpassB.prepare (sampleRate, allpassSeconds);

    for (int i = 0; i < numLines; ++i)
    {
        // The seed is set, not combined with the previous state: every prepare starts the same way.
        auto& lfo = lfos[(size_t) i];
        lfo.seed (type7::lfoSeedOffsets[i]);
        lfo.setPhases (0.43f * (float) i, 0.43f * (float) i * 0.618034f);
        lfo.setRatios (0.29f + 0.047f * (float) i, 0.11f + 0.029f * (float) i);
    }

    slowLfo.seed (type7::slowLfoSeedOffset);
    slowLfo.setPhases (0.713f, 0.4406582f);
    slowLfo.setRatios (0.37f, 0.13f);
    setAllpassGains();
}

void AlgorithmType7::setProgram (int baseId, float newSize) noexcept
{
    voicing = &type7::voicingFor (baseId);
    setAllpassGains();
    setSize (newSize, true);
}

void AlgorithmType7::setAllpassGains() noexcept
{
    float gainsA[numLines], gainsB[numLines];

    for (int i = 0; i < numLines; ++i)
    {
        gainsA[i] = type7::sideSigns[i] * voicing->allpassAGain;
        gainsB[i] = type7::allpassBSigns[i] * voicing->allpassBGain;
    }

    allpassA.setGains (gainsA);
    allpassB.setGains (gainsB);
}

void AlgorithmType7::setSize (float newSize, bool immediate) noexcept
{
    size = newSize;

    if (! std::isfinite (newSize))
        return;

    const float b = std::clamp (newSize, 0.55f, 1.65f);
    const float rootSize = std::sqrt (b);
    const float rate = (float) sampleRate;
    const auto& v = *voicing;

    for (int i = 0; i < numLines; ++i)
    {
        const auto index = (size_t) i;
        lines.setDelay (index, b * v.lineMs[i] * 0.001f * rate, sampleRate, immediate);
        allpassA.setBaseLength (index, std::max (rootSize * v.allpassAMs[i] * 0.001f * rate, 1.0f), immediate);
        allpassB.setBaseLength (index, std::max (rootSize * v.allpassBMs[i] * 0.001f * rate, 1.0f), immediate);
    }
}

void AlgorithmType7::setNamedProgram (bool isNamedProgram) noexcept
{
    for (auto& lfo : lfos)
        lfo.setNamedProgram (isNamedProgram);

    slowLfo.setNamedProgram (isNamedProgram);
}

void AlgorithmType7::reset() noexcept
{
    decayFilters.reset();

    for (std::size_t k = 0; k < (std::size_t) numLines; ++k)
        lines.clear (k, lines.getCurrentLength (k));

    allpassA.restartAll();
    allpassB.restartAll();

    for (auto& lfo : lfos)
        lfo.reset();

    slowLfo.reset();
}

AlgorithmOutputs AlgorithmType7::process (float inLeft, float inRight, const AlgorithmControls& controls) noexcept
{
    const auto& v = *voicing;
    const float decaySeconds = controls.decaySeconds;
    const float mid = (inLeft + inRight) * 0.5f;
    const float side = (inLeft - inRight) * 0.5f;
    const float depthSamples = controls.modDepth * 0.0012f * (float) sampleRate;

    // Each line's own diffusion of the input.
    float h[numLines];

    for (int i = 0; i < numLines; ++i)
    {
        h[i] = type7::sideSigns[i] * v.sideInput * side + mid;
    }

    allpassA.process (h, sampleRate, decaySeconds);
    allpassB.process (h, sampleRate, decaySeconds);

    // Each line's own oscillator, and a slow second pass of the one three lines on. Every oscillator
    // steps twice a sample; its two steps keep the order in which the lines take them: lines 0 to
    // 2 step their own first, lines 3 to 7 the borrowed pass first.
    float firstRates[numLines], secondRates[numLines], first[numLines], second[numLines];

    for (int k = 0; k < numLines; ++k)
    {
        const float own = (0.21f + 0.041f * (float) k) * controls.modRateHz;
        const float borrowed = borrowedRate * controls.modRateHz;
        firstRates[k] = ownStepsFirst (k) ? own : borrowed;
        secondRates[k] = ownStepsFirst (k) ? borrowed : own;
    }

    lfos.next (firstRates, sampleRate, first);
    lfos.next (secondRates, sampleRate, second);

    float o[numLines];

    for (int i = 0; i < numLines; ++i)
    {
        const int b = (i + 3) % numLines;
        const float own = ownStepsFirst (i) ? first[i] : second[i];
        const float borrowed = ownStepsFirst (b) ? second[b] : first[b];
        readOffsets[i] = (v.modDepthB * 0.34f * borrowed + v.modDepthA * own) * depthSamples;
    }

    lines.readCubic (readOffsets, o);

    for (float& e : o)
        e = finiteOr (e, 0.0f);

    const float slow = slowLfo.next (std::max (v.slowLfoRate * controls.modRateHz, 0.01f), sampleRate);
    slowValue = slow;

    float f[numLines];
    std::copy (std::begin (o), std::end (o), std::begin (f));
    fwht8 (f);

    // Pairwise rotations, up to a quarter turn, driven by the slow oscillator.
    float rs, rc;
    sinCos (std::clamp (slow * v.rotationDepth, -1.0f, 1.0f) * 0.25f * pi, rs, rc);

    for (int j = 0; j < numLines; j += 2)
    {
        const float a = f[j], b = f[j + 1];
        f[j] = finiteOr (rc * a + rs * b, 0.0f);
        f[j + 1] = finiteOr (rc * b - rs * a, 0.0f);
    }

    const float decay = std::max (decaySeconds, 0.001f);
    float loopLengths[numLines], damped[numLines], weights[numLines];

    for (int k = 0; k < numLines; ++k)
        loopLengths[k] = lines.getCurrentLength ((size_t) k);

    decayFilters.process (f, loopLengths, decay, controls, sampleRate, damped, weights);

    // Lines with a lossier loop take proportionally less new input, which evens out the tail.
    float returning[numLines];

    for (int k = 0; k < numLines; ++k)
    {
        const float injection = v.lateMode == 1 ? (k < 4 ? 0.13f : 0.07f) : 0.17f;
        returning[k] = damped[k] + weights[k] * injection * h[k];
    }

    const SoftSaturator drive (controls.shape, v.drive);
    drive.apply (returning);

    for (float& x : returning)
        x = ReverbDelayLine::storable (x);

    lines.writeStorable (returning);

    const float early = v.earlyGain * hadamardScale;
    AlgorithmOutputs out;
    out.earlyLeft = finiteOr ((h[0] + h[2] + h[5] - h[7]) * early, 0.0f);
    out.earlyRight = finiteOr ((h[1] + h[3] - h[4] + h[6]) * early, 0.0f);

    // The late pair from the raw reads, not the mixed ones.
    const float p = (o[0] + o[2] + o[4] + o[7]) * hadamardScale;
    const float q = (o[1] + o[3] + o[5] + o[6]) * hadamardScale;
    const float m = (p + q) * 0.5f;
    const float s = (p - q) * 0.5f * std::clamp (v.lateWidth, 0.0f, 1.25f);
    float left = m + s, right = m - s;
    const float phi = std::clamp (v.modeAmount, 0.0f, 1.2f);

    switch (v.lateMode)
    {
        case 1:
            right += 0.22f * phi * (o[2] - o[7]);
            left += 0.22f * phi * (o[6] - o[3]);
            break;
        case 2:
        case 4:
        {
            float ts, tc;
            sinCos (phi * slow * (v.lateMode == 2 ? 0.82f : 1.1f) * 0.5f * pi, ts, tc);
            const float l = left;
            left = right * ts + l * tc;
            right = right * tc - l * ts;
            break;
        }
        case 3:
        {
            const float mm = (left + right) * 0.5f;
            const float ss = (left - right) * 0.5f * (0.16f * slow * phi + 1.0f);
            const float k = (0.5f * slow + 0.5f) * 0.22f * phi + 0.78f;
            left = (mm + ss) * k;
            right = (mm - ss) * k;
            break;
        }
        case 5:
        {
            const float amount = 0.26f * slow * phi;
            left += (o[1] - o[6]) * amount;
            right -= (o[2] - o[5]) * amount;
            break;
        }
        case 6:
        {
            float ts, tc;
            sinCos (0.72f * phi * slow, ts, tc);
            const float l = left;
            left = (ts * right + tc * l) * (0.92f + 0.08f * slow);
            right = (tc * right - ts * l) * (0.92f - 0.08f * slow);
            break;
        }
        default:
            break;
    }

    out.lateLeft = finiteOr (finiteOr (left, 0.0f) * v.lateGain, 0.0f);
    out.lateRight = finiteOr (finiteOr (right, 0.0f) * v.lateGain, 0.0f);
    return out;
}
} // namespace zel
