#include "reverb/EarlyLateBlocks.h"

#include "dsp/DspMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zel
{
namespace
{
constexpr float halfPi = 1.5707963267948966f;
constexpr double twoPi = 6.283185307179586;

float crossfadeStep (double fs) noexcept
{
    return (float) (1.0 / std::max (0.12 * fs, 1.0));
}

/** Equal-power blend of two outputs, never louder than the louder of them. */
float equalPower (float from, float to, float position) noexcept
{
    const float theta = std::clamp (position, 0.0f, 1.0f) * halfPi;
    const float s = std::sin (theta), c = std::cos (theta);
    return finiteOr ((s * to + c * from) / std::max (s + c, 1.0f), 0.0f);
}
} // namespace

//==============================================================================
void LengthSwitch::set (float oldLength, float newLength, double fs) noexcept
{
    float a = std::isfinite (oldLength) ? oldLength : newLength;
    float b = std::isfinite (newLength) ? newLength : oldLength;
    a = std::isfinite (a) ? std::max (a, 1.0f) : 1.0f;
    b = std::isfinite (b) ? std::max (b, 1.0f) : 1.0f;

    if (crossfading)
    {
        pendingLength = b;
        pending = lengthStepIsLarge (b, lengthB);

        if (! pending)
            pendingLength = lengthB;

        return;
    }

    stateB = 0.0;
    lengthA = a;
    lengthB = b;
    pending = false;

    if (lengthStepIsLarge (lengthA, lengthB))
    {
        step = crossfadeStep (fs);
        position = 0.0f;
        crossfading = true;
    }
    else
    {
        position = 1.0f;
        crossfading = false;
    }
}

void LengthSwitch::advance() noexcept
{
    position += step;

    if (position < 1.0f)
        return;

    stateA = stateB;
    stateB = 0.0;

    if (pending && lengthStepIsLarge (pendingLength, lengthB))
    {
        lengthA = lengthB;
        lengthB = pendingLength;
        crossfading = true;
        pending = false;
        position = 0.0f;
    }
    else
    {
        position = 1.0f;
        crossfading = false;
        pending = false;
    }
}

//==============================================================================
float SwitchingAllpass::processSwitching (float x, float y, float gain, double fs) noexcept
{
    if (state == 1)
    {
        processAllpass (idle(), x, targetLength, gain);

        if (--prefill <= 0)
        {
            state = 2;
            position = 0.0f;
        }

        return y;
    }

    const float z = processAllpass (idle(), x, targetLength, gain);
    const float out = equalPower (y, z, position);
    position += step;

    if (position >= 1.0f)
    {
        currentLength = targetLength;
        splitCurrentLength();
        position = 1.0f;
        activeSecond = ! activeSecond;
        state = 0;

        if (pending && lengthStepIsLarge (pendingLength, currentLength))
        {
            idle().clear();
            targetLength = pendingLength;
            step = crossfadeStep (fs);
            prefill = (int) std::ceil (targetLength) + 8;
            state = 1;
        }

        pending = false;
    }

    return out;
}

void SwitchingAllpass::requestLength (float length, double fs) noexcept
{
    const float l = std::max (std::isfinite (length) ? length : currentLength, 1.0f);

    if (! lengthStepIsLarge (l, currentLength))
        return;

    if (state != 0)
    {
        pendingLength = l;
        pending = true;
        return;
    }

    idle().clear();
    targetLength = l;
    position = 1.0f;
    step = crossfadeStep (fs);
    prefill = (int) std::ceil (l) + 8;
    state = 1;
}

void SwitchingAllpass::clear (float length) noexcept
{
    const float l = std::isfinite (length) ? std::max (length, 1.0f) : 1.0f;
    currentLength = targetLength = pendingLength = l;
    splitCurrentLength();
    lines[0].clear();
    lines[1].clear();
    activeSecond = false;
    state = 0;
    position = 1.0f;
    pending = false;
}

//==============================================================================
int RotatingLfo::randomCountdown (std::uint32_t x, double fs) noexcept
{
    const double u = (double) (x & 0xFFFFFFu) * (1.0 / 16777216.0);
    return std::max (1, (int) std::floor ((u * 1.1 + 0.35) * fs));
}

void RotatingLfo::setup (double fs, float startAngle, float newRatioA, float newRatioB, std::uint32_t seed) noexcept
{
    sinA = std::sin (startAngle);
    cosA = std::cos (startAngle);
    sinB = std::sin (0.618034f * startAngle);
    cosB = std::cos (0.618034f * startAngle);
    ratioA = newRatioA;
    ratioB = newRatioB;
    randomValue = randomTarget = 0.0f;
    smoothing = (float) (1.0 - std::exp (-1.0 / std::max (0.45 * fs, 1.0)));
    lastRate = -1.0f;
    rateCountdown = 0;
    renormCountdown = 2048;
    generator = xorshift (seed == 0 ? 0x12345678u : seed);
    randomCount = randomCountdown (generator, fs);
}

void RotatingLfo::updateSteps (float rate, double fs) noexcept
{
    const double w = twoPi * (double) rate / std::max (fs, 1.0);
    stepSinA = (float) std::sin (w * ratioA);
    stepCosA = (float) std::cos (w * ratioA);
    stepSinB = (float) std::sin (w * ratioB);
    stepCosB = (float) std::cos (w * ratioB);
    lastRate = rate;
    rateCountdown = 64;
}

void RotatingLfo::renormalise() noexcept
{
    renormCountdown = 2048;

    for (auto* p : { &sinA, &sinB })
    {
        float& s = *p;
        float& c = p == &sinA ? cosA : cosB;
        const float r = s * s + c * c;

        if (! std::isfinite (r) || r < 1.0e-12f)
        {
            s = 0.0f;
            c = 1.0f;
        }
        else
        {
            const float n = 1.0f / std::sqrt (r);
            s *= n;
            c *= n;
        }
    }
}

void RotatingLfo::newRandomTarget (double fs) noexcept
{
    generator = xorshift (generator);
    randomTarget = 2.0f * (float) ((double) (generator & 0xFFFFFFu) * (1.0 / 16777216.0)) - 1.0f;
    generator = xorshift (generator);
    randomCount = randomCountdown (generator, fs);
}

//==============================================================================
void RotatingLfoBank::setup (int lane, double fs, float startAngle, float newRatioA, float newRatioB,
                             std::uint32_t seed) noexcept
{
    const int i = std::clamp (lane, 0, lanes - 1);
    sinA[i] = std::sin (startAngle);
    cosA[i] = std::cos (startAngle);
    sinB[i] = std::sin (0.618034f * startAngle);
    cosB[i] = std::cos (0.618034f * startAngle);
    ratioA[i] = newRatioA;
    ratioB[i] = newRatioB;
    randomValue[i] = randomTarget[i] = 0.0f;
    smoothing[i] = (float) (1.0 - std::exp (-1.0 / std::max (0.45 * fs, 1.0)));
    generator[i] = RotatingLfo::xorshift (seed == 0 ? 0x12345678u : seed);
    randomCount[i] = RotatingLfo::randomCountdown (generator[i], fs);
    untilRandom = i == 0 ? randomCount[i] : std::min (untilRandom, randomCount[i]);
    lastRate = -1.0f;
    rateCountdown = 0;
    renormCountdown = 2048;
}

void RotatingLfoBank::updateSteps (float rate, double fs) noexcept
{
    const double w = twoPi * (double) rate / std::max (fs, 1.0);

    for (int i = 0; i < lanes; ++i)
    {
        stepSinA[i] = (float) std::sin (w * ratioA[i]);
        stepCosA[i] = (float) std::cos (w * ratioA[i]);
        stepSinB[i] = (float) std::sin (w * ratioB[i]);
        stepCosB[i] = (float) std::cos (w * ratioB[i]);
    }

    lastRate = rate;
    rateCountdown = 64;
}

void RotatingLfoBank::renormalise() noexcept
{
    renormCountdown = 2048;

    const auto normalise = [] (float& s, float& c)
    {
        const float r = s * s + c * c;

        if (! std::isfinite (r) || r < 1.0e-12f)
        {
            s = 0.0f;
            c = 1.0f;
        }
        else
        {
            const float n = 1.0f / std::sqrt (r);
            s *= n;
            c *= n;
        }
    };

    for (int i = 0; i < lanes; ++i)
    {
        normalise (sinA[i], cosA[i]);
        normalise (sinB[i], cosB[i]);
    }
}

void RotatingLfoBank::newRandomTargets (double fs) noexcept
{
    untilRandom = std::numeric_limits<int>::max();

    for (int i = 0; i < lanes; ++i)
    {
        if (randomCount[i] <= 0)
        {
            generator[i] = RotatingLfo::xorshift (generator[i]);
            randomTarget[i] = 2.0f * (float) ((double) (generator[i] & 0xFFFFFFu) * (1.0 / 16777216.0)) - 1.0f;
            generator[i] = RotatingLfo::xorshift (generator[i]);
            randomCount[i] = RotatingLfo::randomCountdown (generator[i], fs);
        }

        untilRandom = std::min (untilRandom, randomCount[i]);
    }
}
} // namespace zel
