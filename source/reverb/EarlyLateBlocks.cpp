/*
 * Provides two delay-length switchers and sine/cosine modulation sources, singly and as a per-lane
 * bank. Both switchers act only on changes that lengthStepIsLarge accepts; a change that arrives
 * mid-crossfade waits as a single pending length and starts when the current fade ends.
 * SwitchingAllpassLanes keeps two interleaved delay lines per lane and changes length by running
 * the idle line at the new length, prefilling it, then crossfading to it and swapping. Crossfades
 * last 0.12 s and use an equal-power blend whose weights are normalised to sum to one.
 */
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

// Per-sample increment for a 0.12 s crossfade, e.g. fs 48000 gives 1/5760; the max keeps the step
// at most 1 for very low rates.
float crossfadeStep (double fs) noexcept
{
    return (float) (1.0 / std::max (0.12 * fs, 1.0));
}

/** Equal-power blend of two outputs, never louder than the louder of them. */
float equalPower (float from, float to, float position) noexcept
{
    const float theta = std::clamp (position, 0.0f, 1.0f) * halfPi;
    const float s = std::sin (theta), c = std::cos (theta);
    // For theta in [0, pi/2], s + c is at least 1, so the division always scales the weights to
    // sum to one: position 0.5 gives 0.5 * to + 0.5 * from rather than 0.707 of each.
    return finiteOr ((s * to + c * from) / std::max (s + c, 1.0f), 0.0f);
}
} // namespace

//==============================================================================
void LengthSwitch::set (float oldLength, float newLength, double fs) noexcept
{
    // Each non-finite length falls back to the other; if both are non-finite, or either is below
    // 1, the result is 1.
    float a = std::isfinite (oldLength) ? oldLength : newLength;
    float b = std::isfinite (newLength) ? newLength : oldLength;
    a = std::isfinite (a) ? std::max (a, 1.0f) : 1.0f;
    b = std::isfinite (b) ? std::max (b, 1.0f) : 1.0f;

    // Mid-fade, only the newest large request is kept as pending; a request close to lengthB
    // cancels any earlier pending one.
    if (crossfading)
    {
        pendingLength = b;
        pending = lengthStepIsLarge (b, lengthB);

        if (! pending)
            pendingLength = lengthB;

        return;
    }

    // A fresh switch clears stateB and fades only when the step is large; otherwise position 1
    // marks it settled at once.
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

// When position reaches 1, stateB becomes stateA and, if a pending length still differs largely
// from lengthB, a new fade from lengthB to it starts at position 0.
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
void SwitchingAllpassLanes::resize (int size)
{
    // Storage is the next power of two at or above length so indices wrap with mask: size 100
    // gives 128 frames, mask 127 and maxDelay 97. Each buffer holds storage frames of lanes
    // interleaved floats.
    length = std::max (size, 4);
    int storage = 4;
    while (storage < length)
        storage *= 2;

    for (auto& b : buffers)
        b.assign ((size_t) storage * lanes, 0.0f);

    mask = storage - 1;
    maxDelay = (float) (length - 3);
    writeIndex = 0;

    // Every lane restarts settled at length 1.
    for (int i = 0; i < lanes; ++i)
        clear (i, 1.0f);
}

void SwitchingAllpassLanes::splitCurrentLength (int lane) noexcept
{
    // A limited delay of 10.25 gives whole 10, fraction 0.25, and 11 samples needed, since the
    // older interpolation tap sits whole + 1 behind the write index.
    const float d = limitWholeDelay (currentLength[lane], maxDelay);
    currentWhole[lane] = (int) d;
    currentFraction[lane] = d - (float) currentWhole[lane];
    currentNeeded[lane] = currentWhole[lane] + 1;
}

void SwitchingAllpassLanes::updateSettledReads() noexcept
{
    readyAt = 0;
    canReadAhead = true;

    for (int i = 0; i < lanes; ++i)
    {
        const int b = activeSecond[i] ? 1 : 0;
        // readyAt is the latest point at which any lane's active line holds enough samples since
        // it was emptied. canReadAhead needs every lane's whole delay to cover the run: sample t
        // reads its newer tap at writeIndex + t - whole, which is already written only while whole
        // is at least aheadLength.
        readyAt = std::max (readyAt, emptiedAt[b][i] + currentNeeded[i]);
        canReadAhead = canReadAhead && currentWhole[i] >= aheadLength;
    }

    // Marks any precomputed run as used up, as the lengths it was built from may have changed.
    aheadPosition = aheadLength;
}

void SwitchingAllpassLanes::readAhead() noexcept
{
    int i = 0;

#if ZEL_REVERB_MATH_SSE
    // Four lanes side by side when none of them wraps within the run: the same operations.
    for (; i < lanes; i += 4)
    {
        const float* p[4];
        bool inside = true;

        for (int j = 0; j < 4; ++j)
        {
            const int start = (writeIndex - currentWhole[i + j] - 1) & mask;
            inside = inside && start + aheadLength <= mask;
            p[j] = buffers[activeSecond[i + j] ? 1 : 0].data() + (size_t) start * lanes + i + j;
        }

        // If any of the four lanes wraps, i stays at this group, and the scalar loop below
        // finishes it and every later lane.
        if (! inside)
            break;

        const __m128 f = _mm_loadu_ps (currentFraction + i);
        __m128 older = _mm_setr_ps (p[0][0], p[1][0], p[2][0], p[3][0]);

        for (int t = 0; t < aheadLength; ++t)
        {
            const size_t at = (size_t) (t + 1) * lanes;
            const __m128 a = _mm_setr_ps (p[0][at], p[1][at], p[2][at], p[3][at]);
            _mm_store_ps (ahead[t] + i, _mm_add_ps (a, _mm_mul_ps (_mm_sub_ps (older, a), f)));
            older = a;
        }
    }
#endif

    for (; i < lanes; ++i)
    {
        // Sample t of the run reads what the settled read would read t samples from now.
        const float* data = buffers[activeSecond[i] ? 1 : 0].data() + i;
        const int start = (writeIndex - currentWhole[i] - 1) & mask; // the older sample of the first read
        const float f = currentFraction[i];

        // This test keeps every frame index of the run, start through start + aheadLength, inside
        // storage without masking.
        if (start + aheadLength <= mask)
        {
            // No wrap within the run: walk the lane's frames, each sample read once.
            const float* p = data + (size_t) start * lanes;
            float older = p[0];

            for (int t = 0; t < aheadLength; ++t)
            {
                const float a = p[(size_t) (t + 1) * lanes];
                // The fraction weights the older sample: f 0.25 gives 0.75 of the newer tap plus
                // 0.25 of the older one.
                ahead[t][i] = a + (older - a) * f;
                older = a;
            }

            continue;
        }

        // Wrapping run: each tap index is masked separately.
        for (int t = 0; t < aheadLength; ++t)
        {
            const float a = data[(size_t) ((start + t + 1) & mask) * lanes];
            const float b = data[(size_t) ((start + t) & mask) * lanes];
            ahead[t][i] = a + (b - a) * f;
        }
    }

    // The next read takes the run from its first sample.
    aheadPosition = 0;
}

void SwitchingAllpassLanes::clear (int lane, float newLength) noexcept
{
    const float l = std::isfinite (newLength) ? std::max (newLength, 1.0f) : 1.0f;
    // Setting all three lengths equal leaves nothing to fade to or wait for.
    currentLength[lane] = targetLength[lane] = pendingLength[lane] = l;
    splitCurrentLength (lane);
    empty (0, lane);
    empty (1, lane);
    activeSecond[lane] = false;
    // busyLanes counts lanes with non-zero state, so it drops only if this lane was busy.
    busyLanes -= state[lane] != 0 ? 1 : 0;
    state[lane] = 0;
    position[lane] = 1.0f;
    pending[lane] = false;
    updateSettledReads();
}

void SwitchingAllpassLanes::startChange (int lane, float newLength, double fs) noexcept
{
    empty (activeSecond[lane] ? 0 : 1, lane); // the idle line starts empty
    aheadPosition = aheadLength;
    targetLength[lane] = newLength;
    step[lane] = crossfadeStep (fs);
    // The idle line runs this many samples before the fade starts, enough to fill its new delay:
    // 37.3 gives 46. State 1 is this prefill, 2 the fade, 0 settled.
    prefill[lane] = (int) std::ceil (newLength) + 8;
    busyLanes += state[lane] == 0 ? 1 : 0;
    state[lane] = 1;
}

void SwitchingAllpassLanes::requestLength (int lane, float newLength, double fs) noexcept
{
    const float l = std::max (std::isfinite (newLength) ? newLength : currentLength[lane], 1.0f);

    // Small changes, judged against the current length rather than a fading target, are ignored.
    if (! lengthStepIsLarge (l, currentLength[lane]))
        return;

    // A busy lane keeps only the latest large request, started when its fade completes.
    if (state[lane] != 0)
    {
        pendingLength[lane] = l;
        pending[lane] = true;
        return;
    }

    position[lane] = 1.0f;
    startChange (lane, l, fs);
}

void SwitchingAllpassLanes::processBusy (float x[lanes], const float g[lanes], const float y[lanes],
                                         const float w[lanes], double fs) noexcept
{
    float* frames[2] { buffers[0].data() + (size_t) writeIndex * lanes,
                       buffers[1].data() + (size_t) writeIndex * lanes };
    bool restart[lanes] {};

    for (int i = 0; i < lanes; ++i)
    {
        const int active = activeSecond[i] ? 1 : 0;
        const int idle = 1 - active;
        // x is both the lane's allpass input on entry and its output on exit; y is the active
        // line's output as passed in, zeroed if not finite, and w is written to the active line.
        const float out = std::isfinite (y[i]) ? y[i] : 0.0f;
        frames[active][i] = w[i];

        if (state[i] == 0)
        {
            // A settled lane also mirrors w into its idle line.
            frames[idle][i] = w[i];
            x[i] = out;
            continue;
        }

        // The idle line runs its own allpass at the new length.
        const float dz = readLane (idle, i, targetLength[i]);
        const float zy = dz - g[i] * x[i];
        frames[idle][i] = sanitise (x[i] + g[i] * zy);
        const float z = std::isfinite (zy) ? zy : 0.0f;

        if (state[i] == 1)
        {
            // Until prefill ends, the old output passes through unchanged.
            if (--prefill[i] <= 0)
            {
                state[i] = 2;
                position[i] = 0.0f;
            }

            x[i] = out;
            continue;
        }

        // Fade from the old output to the new line's output over about 1 / step samples.
        x[i] = equalPower (out, z, position[i]);
        position[i] += step[i];

        if (position[i] >= 1.0f)
        {
            // At the end, the idle line becomes active at the target length and the lane settles;
            // a large pending request is flagged for restart.
            currentLength[i] = targetLength[i];
            splitCurrentLength (i);
            position[i] = 1.0f;
            activeSecond[i] = ! activeSecond[i];
            state[i] = 0;
            --busyLanes;

            if (pending[i] && lengthStepIsLarge (pendingLength[i], currentLength[i]))
                restart[i] = true;

            pending[i] = false;
            updateSettledReads();
        }
    }

    advanceWrite();

    // A waiting length starts once this sample is written, on an emptied line.
    for (int i = 0; i < lanes; ++i)
        if (restart[i])
            startChange (i, pendingLength[i], fs);
}

//==============================================================================
int RotatingLfo::randomCountdown (std::uint32_t x, double fs) noexcept
{
    // The low 24 bits scaled to [0, 1) map to 0.35 to 1.45 s: at 48 kHz, 16800 to 69600 samples,
    // never below 1.
    const double u = (double) (x & 0xFFFFFFu) * (1.0 / 16777216.0);
    return std::max (1, (int) std::floor ((u * 1.1 + 0.35) * fs));
}

void RotatingLfo::setup (double fs, float startAngle, float newRatioA, float newRatioB, std::uint32_t seed) noexcept
{
    sinA = std::sin (startAngle);
    cosA = std::cos (startAngle);
    // Oscillator B starts at 0.618034 times A's angle, so the two pairs begin out of step.
    sinB = std::sin (0.618034f * startAngle);
    cosB = std::cos (0.618034f * startAngle);
    ratioA = newRatioA;
    ratioB = newRatioB;
    randomValue = randomTarget = 0.0f;
    // One-pole smoothing coefficient with a 0.45 s time constant, about 4.6e-5 at 48 kHz.
    smoothing = (float) (1.0 - std::exp (-1.0 / std::max (0.45 * fs, 1.0)));
    // lastRate -1 makes the next updateSteps recompute for any non-negative rate; a zero seed is
    // replaced because xorshift state zero never changes.
    lastRate = -1.0f;
    rateCountdown = 0;
    renormCountdown = 2048;
    generator = xorshift (seed == 0 ? 0x12345678u : seed);
    randomCount = randomCountdown (generator, fs);
}

void RotatingLfo::updateSteps (float rate, double fs) noexcept
{
    // The countdown is reset even when the steps are reused.
    rateCountdown = 64;

    // The same rate and rate of samples give the same steps.
    if (rate == lastRate && fs == lastFs)
        return;

    // Per-sample rotation angle: rate 0.5 at fs 48000 gives about 6.5e-5 radians before the ratios
    // scale it.
    const double w = twoPi * (double) rate / std::max (fs, 1.0);
    stepSinA = (float) std::sin (w * ratioA);
    stepCosA = (float) std::cos (w * ratioA);
    stepSinB = (float) std::sin (w * ratioB);
    stepCosB = (float) std::cos (w * ratioB);
    lastRate = rate;
    lastFs = fs;
}

void RotatingLfo::normalise (float& s, float& c) noexcept
{
    // Repeated rotation lets the pair's length drift from 1; this rescales it, and resets to angle
    // 0 when the length is non-finite or nearly zero.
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

void RotatingLfo::newRandomTarget (double fs) noexcept
{
    generator = xorshift (generator);
    // Target in [-1, 1); a second draw sets the countdown so the two values come from different
    // states.
    randomTarget = 2.0f * (float) ((double) (generator & 0xFFFFFFu) * (1.0 / 16777216.0)) - 1.0f;
    generator = xorshift (generator);
    randomCount = randomCountdown (generator, fs);
}

//==============================================================================
void RotatingLfoBank::setup (int lane, double fs, float startAngle, float newRatioA, float newRatioB,
                             std::uint32_t seed) noexcept
{
    // Out-of-range lanes are clamped rather than rejected.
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
    // untilRandom holds the smallest lane countdown and untilRandomFrom its value at the last
    // refresh; lane 0 restarts the minimum, so it is right only if lane 0 is set up first.
    untilRandom = untilRandomFrom = i == 0 ? randomCount[i] : std::min (untilRandom, randomCount[i]);
    lastRate = -1.0f;
    rateCountdown = 0;
    renormCountdown = 2048;
}

void RotatingLfoBank::updateSteps (float rate, double fs) noexcept
{
    rateCountdown = 64;

    // The same rate and rate of samples give the same steps.
    if (rate == lastRate && fs == lastFs)
        return;

    const double w = twoPi * (double) rate / std::max (fs, 1.0);

    for (int i = 0; i < lanes; ++i)
    {
        stepSinA[i] = (float) std::sin (w * ratioA[i]);
        stepCosA[i] = (float) std::cos (w * ratioA[i]);
        stepSinB[i] = (float) std::sin (w * ratioB[i]);
        stepCosB[i] = (float) std::cos (w * ratioB[i]);
    }

    lastRate = rate;
    lastFs = fs;
}

void RotatingLfoBank::renormalise() noexcept
{
    // Each lane's two pairs are rescaled and the 2048-sample countdown restarts.
    renormCountdown = 2048;

    for (int i = 0; i < lanes; ++i)
    {
        RotatingLfo::normalise (sinA[i], cosA[i]);
        RotatingLfo::normalise (sinB[i], cosB[i]);
    }
}

void RotatingLfoBank::newRandomTargets (double fs) noexcept
{
    // elapsed is how far untilRandom has counted since the last refresh, taken off every lane at
    // once: counts 100 and 250, with untilRandom down from 100 to 0, become 0 and 150; lane 0 then
    // draws a new target, and untilRandom becomes the smaller of 150 and its new count.
    const int elapsed = untilRandomFrom - untilRandom;
    untilRandom = std::numeric_limits<int>::max();

    for (int i = 0; i < lanes; ++i)
    {
        randomCount[i] -= elapsed;

        if (randomCount[i] <= 0)
        {
            generator[i] = RotatingLfo::xorshift (generator[i]);
            randomTarget[i] = 2.0f * (float) ((double) (generator[i] & 0xFFFFFFu) * (1.0 / 16777216.0)) - 1.0f;
            generator[i] = RotatingLfo::xorshift (generator[i]);
            randomCount[i] = RotatingLfo::randomCountdown (generator[i], fs);
        }

        untilRandom = std::min (untilRandom, randomCount[i]);
    }

    untilRandomFrom = untilRandom;
}
} // namespace zel
