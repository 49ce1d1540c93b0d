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

    for (auto& line : lines)
    {
        // resize adds the reads' margin of 8 samples itself.
        line.resize (std::max ((int) std::ceil (lineSeconds * sampleRate) + 40, 16) - 8);
        line.setFadeRate (sampleRate);
    }

    for (int i = 0; i < numLines; ++i)
    {
        allpassA[(size_t) i].prepare (sampleRate, allpassSeconds);
        allpassB[(size_t) i].prepare (sampleRate, allpassSeconds);

        // The seed is set, not combined with the previous state: every prepare starts the same way.
        auto& lfo = lfos[(size_t) i];
        lfo.seed (type7::lfoSeedOffsets[i]);
        lfo.setPhases (0.43f * (float) i, 0.43f * (float) i * 0.618034f);
        lfo.setRatios (0.29f + 0.047f * (float) i, 0.11f + 0.029f * (float) i);
    }

    slowLfo.seed (type7::slowLfoSeedOffset);
    slowLfo.setPhases (0.713f, 0.4406582f);
    slowLfo.setRatios (0.37f, 0.13f);
}

void AlgorithmType7::setProgram (int baseId, float newSize) noexcept
{
    voicing = &type7::voicingFor (baseId);
    setSize (newSize, true);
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
        lines[index].setDelay (b * v.lineMs[i] * 0.001f * rate, sampleRate, immediate);
        allpassA[index].setBaseLength (std::max (rootSize * v.allpassAMs[i] * 0.001f * rate, 1.0f), immediate);
        allpassB[index].setBaseLength (std::max (rootSize * v.allpassBMs[i] * 0.001f * rate, 1.0f), immediate);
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
    for (auto& filter : decayFilters)
        filter.reset();

    for (auto& line : lines)
        line.clear (line.getCurrentLength());

    for (int i = 0; i < numLines; ++i)
    {
        allpassA[(size_t) i].restart();
        allpassB[(size_t) i].restart();
    }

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

    float h[numLines];
    float o[numLines];

    for (int i = 0; i < numLines; ++i)
    {
        const auto index = (size_t) i;

        // The line's own diffusion of the input.
        const float x = type7::sideSigns[i] * v.sideInput * side + mid;
        const float a = allpassA[index].process (x, type7::sideSigns[i] * v.allpassAGain, sampleRate, decaySeconds);
        h[i] = allpassB[index].process (a, type7::allpassBSigns[i] * v.allpassBGain, sampleRate, decaySeconds);

        // Its own oscillator, and a slow second pass of the one three lines on.
        const float own = lfos[index].next ((0.21f + 0.041f * (float) i) * controls.modRateHz, sampleRate);
        const float borrowed = lfos[(size_t) ((i + 3) % numLines)].next (borrowedRate * controls.modRateHz, sampleRate);
        const float offset = (v.modDepthB * 0.34f * borrowed + v.modDepthA * own) * depthSamples;
        o[i] = finiteOr (lines[index].read (offset, true), 0.0f);
    }

    const float slow = slowLfo.next (std::max (v.slowLfoRate * controls.modRateHz, 0.01f), sampleRate);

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
    RelativeMidGains midGains (decayFilters);

    for (int k = 0; k < numLines; ++k)
    {
        const auto index = (size_t) k;
        auto& line = lines[index];
        const float damped = decayFilters[index].process (f[k], (float) (line.getCurrentLength() / sampleRate), decay,
                                                          controls, sampleRate);

        // Lines with a lossier loop take proportionally less new input, which evens out the tail.
        const float injection = v.lateMode == 1 ? (k < 4 ? 0.13f : 0.07f) : 0.17f;
        const float y = damped + midGains.after (index) * injection * h[k];
        line.line.write (softSaturate (y, controls.shape, v.drive));
    }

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
