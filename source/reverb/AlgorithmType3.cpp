#include "reverb/AlgorithmType3.h"

#include "dsp/DspMath.h"
#include "reverb/ReverbMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zel
{
namespace
{
using type3::Variant;

/** Anything quieter than this (about -600 dB) is silence; flushing it lets a tail end in exact
    zeros instead of crawling through denormals. */
constexpr float flushFloor = 1.0e-30f;
constexpr double lineSeconds = 0.42;
constexpr double modLineSeconds = 0.1;
/** The longest slice is 2.4 s; the rest is margin. */
constexpr double sliceSeconds = 2.6;
constexpr float outputScale = 0.40824828f; // 1 / sqrt 6
/** Input above this counts as sound for the onset detector and the slices. */
constexpr float silenceLevel = 1.0e-7f;

struct LfoSetup
{
    std::uint32_t seedOffset;
    float phaseA, phaseB, ratioA, ratioB, rateFactor;
};

constexpr LfoSetup lfoSetups[2] {
    { 0x11u, 0.0f, 0.0f, 1.0f, 0.37f, 0.53f },
    { 0x29821u, 1.7f, 1.0506579f, 0.87f, 0.29f, 0.61f },
};

/** smoothstep without branches, for the lanes of the quantiser blend: a non-finite t counts as 0. */
[[gnu::always_inline]] inline float smoothstepLane (float t) noexcept
{
    t = std::abs (t) <= std::numeric_limits<float>::max() ? std::min (std::max (t, 0.0f), 1.0f) : 0.0f;
    return t * t * (3.0f - 2.0f * t);
}

/** The quantiser's limit to -1..1 without branches; a NaN becomes 0 (its line then stores 0 anyway). */
[[gnu::always_inline]] inline float limitLane (float x) noexcept
{
    return std::abs (x) <= 1.0f ? x : (x > 1.0f ? 1.0f : (x < -1.0f ? -1.0f : 0.0f));
}

/** std::round (halves away from 0) for |x| below 2^23 without a library call, so the lanes
    vectorise: the whole part, plus one step away from 0 when the fraction is at least a half. The
    sum of the blend is the same for either sign of a zero. */
[[gnu::always_inline]] inline float roundLane (float x) noexcept
{
    const float whole = (float) (int) x;
    return std::abs (x - whole) >= 0.5f ? whole + (x < 0.0f ? -1.0f : 1.0f) : whole;
}

float clampedDecay (float decaySeconds, float longest) noexcept
{
    return clampFinite (decaySeconds, 0.1f, longest);
}
} // namespace

void AlgorithmType3::Slice::stop() noexcept
{
    state = SliceState::idle;
    length = writeCount = 0;
    playIndex = -1;
    shape = 0.0f;
}

void AlgorithmType3::prepare (double newSampleRate)
{
    sampleRate = std::isfinite (newSampleRate) && newSampleRate >= 1.0 ? newSampleRate : 44100.0;
    sliceCapacity = (int) std::ceil (sliceSeconds * sampleRate) + 16;

    const int lineSize = std::max ((int) std::ceil (lineSeconds * sampleRate) + 24, 16);
    input.resize (lineSize);

    // resize adds the reads' margin of 8 samples itself.
    lines.resize (lineSize - 8);
    lines.setFadeRate (sampleRate);

    for (auto& line : modLines)
    {
        line.resize ((int) std::ceil (modLineSeconds * sampleRate) + 16);
        line.setFadeRate (sampleRate);
    }

    for (auto& slice : slices)
        for (auto* channel : { &slice.earlyLeft, &slice.earlyRight, &slice.lateLeft, &slice.lateRight })
            channel->assign ((size_t) sliceCapacity, 0.0f);

    // The seed is set, not combined with the previous state: every prepare starts the same way.
    for (size_t i = 0; i < lfos.size(); ++i)
    {
        const auto& s = lfoSetups[i];
        lfos[i].seed (s.seedOffset);
        lfos[i].setPhases (s.phaseA, s.phaseB);
        lfos[i].setRatios (s.ratioA, s.ratioB);
    }

    const double samplesPerMs = sampleRate * 0.001;
    attackCoef = (float) std::exp (-1.0 / std::max (0.8 * samplesPerMs, 1.0));
    releaseCoef = (float) std::exp (-1.0 / std::max (28.0 * samplesPerMs, 1.0));
    slowCoef = (float) std::exp (-1.0 / std::max (95.0 * samplesPerMs, 1.0));
    earlyCutoffHz = -1.0f;

    // The buffers were just emptied at length 1: put the voicing's lengths back for the new rate.
    setSize (size, true);
    reset();
}

void AlgorithmType3::setProgram (int baseId, float newSize) noexcept
{
    voicing = type3::findVoicing (baseId);
    setSize (newSize, true);
}

void AlgorithmType3::setSize (float newSize, bool immediate) noexcept
{
    size = newSize;
    // A negative size gives non-finite lengths, which keep the current ones.
    const float root = std::sqrt (newSize);
    const float samplesPerMs = 0.001f * (float) sampleRate;

    for (int i = 0; i < numLines; ++i)
        lines.setDelay ((size_t) i, root * voicing.lineMs[i] * samplesPerMs, sampleRate, immediate);

    for (int k = 0; k < numTaps; ++k)
    {
        const float t = root * voicing.tapSpreadMs * type3::tapPositions[k] * samplesPerMs;
        tapDelayLeft[(size_t) k] = t;
        tapDelayRight[(size_t) k] = t * (1.0f + 0.006f * (float) (k + 1));
    }

    input.setDelays (tapDelayLeft.data(), tapDelayRight.data());

    modLines[0].setDelay (voicing.modDelayMs * samplesPerMs, sampleRate, immediate);
    modLines[1].setDelay (voicing.modDelayMs * 1.13f * samplesPerMs, sampleRate, immediate);
}

void AlgorithmType3::reset() noexcept
{
    decayFilters.reset();

    input.clear();

    for (std::size_t i = 0; i < (std::size_t) numLines; ++i)
        lines.clear (i, lines.getCurrentLength (i));

    for (auto& line : modLines)
        line.clear (line.getCurrentLength());

    earlyStateLeft = earlyStateRight = 0.0f;

    for (auto& lfo : lfos)
        lfo.reset();

    for (auto& slice : slices)
        slice.stop();

    fastEnvelope = slowEnvelope = gateGain = inputPeak = 0.0f;
    gateCount = holdoff = 0;
    gateActive = false;
}

void AlgorithmType3::detectOnset (float inLeft, float inRight) noexcept
{
    const float x = finiteOr (std::max (std::abs (inLeft), std::abs (inRight)), 0.0f);
    inputPeak = x;
    const float e = x > fastEnvelope ? attackCoef : releaseCoef;
    fastEnvelope = flushToZero ((1.0f - e) * x + e * fastEnvelope, flushFloor);
    slowEnvelope = flushToZero ((1.0f - slowCoef) * x + slowCoef * slowEnvelope, flushFloor);

    if (holdoff > 0)
        --holdoff;

    const bool onset =
        holdoff <= 0 && x > silenceLevel && (fastEnvelope - 1.35f * slowEnvelope > 5.5e-8f || slowEnvelope < 7.0e-8f);

    if (! onset)
        return;

    // At most one onset per 60 ms.
    holdoff = std::max (1, (int) (0.06 * sampleRate));

    if (voicing.variant != Variant::reverse)
    {
        gateActive = true;
        gateCount = 0;
    }
}

AlgorithmOutputs AlgorithmType3::process (float inLeft, float inRight, const AlgorithmControls& controls) noexcept
{
    const auto variant = voicing.variant;
    const float decay = controls.decaySeconds;
    const float rate = (float) sampleRate;

    detectOnset (inLeft, inRight);

    // Early taps, a little longer on the right, each channel with a share of the other.
    // All taps read and weighted at once, then summed in tap order.
    float tapsLeft[numTaps], tapsRight[numTaps], termsL[numTaps], termsR[numTaps];
    input.read (tapsLeft, tapsRight);

    for (int k = 0; k < numTaps; ++k)
    {
        const float g = type3::tapGains[k];
        termsL[k] = (0.82f * tapsLeft[k] + 0.18f * tapsRight[k]) * g;
        termsR[k] = (0.82f * tapsRight[k] + 0.18f * tapsLeft[k]) * g * ((k & 1) != 0 ? -1.0f : 1.0f);
    }

    float sumL = 0.0f, sumR = 0.0f;

    for (int k = 0; k < numTaps; ++k)
    {
        sumL += termsL[k];
        sumR += termsR[k];
    }

    input.write (inLeft, inRight);

    // Line reads and the six-point Householder mix.
    const bool cubic = variant == Variant::modulated;
    float y[numLines];

    if (cubic)
    {
        constexpr float unmoved[numLines] {};
        lines.readCubic (unmoved, y);
    }
    else
    {
        lines.readLinearAtLengths (y);
    }

    float s = 0.0f;

    for (const float read : y)
        s += read;

    // Loop decay: gated programs ring long while the gate is open and die fast once it closes.
    float loopDecay;

    if (type3::isGated (variant))
        loopDecay = gateActive ? clampedDecay (decay, 40.0f) * 8.0f : 0.1f;
    else if (variant == Variant::reverse)
        loopDecay = std::min (clampedDecay (decay, 40.0f), 2.4f);
    else
        loopDecay = clampedDecay (decay, 40.0f);

    const float feedback = variant == Variant::reverse ? voicing.reverseFeedback : 1.0f;
    const int bits = std::clamp ((int) voicing.quantiserBits, 6, 24);
    const float steps = (float) (1 << (bits - 1));

    float mixed[numLines], loopLengths[numLines], damped[numLines], weights[numLines];

    for (int i = 0; i < numLines; ++i)
    {
        mixed[i] = finiteOr (s / 3.0f - y[i], 0.0f);
        loopLengths[i] = lines.getCurrentLength ((size_t) i);
    }

    decayFilters.process (mixed, loopLengths, loopDecay, controls, sampleRate, damped, weights);

    // The quantiser fades in between 8 and 64 steps of its grid, so quiet tails stay smooth; all
    // six lines in one loop the compiler vectorises.
    const float grid = (float) ((1 << (bits - 1)) - 1);
    float returning[numLines];

    for (int i = 0; i < numLines; ++i)
    {
        const float v =
            damped[i] * feedback + (inLeft * type3::leftInputSigns[i] + inRight * type3::rightInputSigns[i]) * 0.25f;
        const float w = smoothstepLane ((std::abs (v) * steps - 8.0f) / 56.0f);
        const float q = roundLane (grid * limitLane (v)) / grid;
        returning[i] = ReverbDelayLine::storable (v + (q - v) * w);
    }

    // Flushed below flushFloor, as the lines store them.
    static_assert (flushFloor == 1.0e-30f);

    lines.writeStorable (returning);

    float lateL = (y[0] + y[2] + y[4] - y[5]) * outputScale;
    float lateR = (y[1] + y[3] + y[5] - y[4]) * outputScale;

    if (variant == Variant::modulated)
    {
        const float a = lfos[0].next (lfoSetups[0].rateFactor * controls.modRateHz, sampleRate);
        const float b = lfos[1].next (lfoSetups[1].rateFactor * controls.modRateHz, sampleRate);
        const float depth = voicing.modDepthMs * controls.modDepth * 0.001f * rate;
        const float offsets[2] { depth * a, depth * b };
        float moved[2];
        CrossfadeDelay::readCubicLanes (modLines, offsets, moved);
        modLines[0].line.write (0.65f * lateL + 0.35f * lateR);
        modLines[1].line.write (0.35f * lateL + 0.65f * lateR);
        lateL = 0.62f * moved[0] + 0.58f * lateL;
        lateR = 0.62f * moved[1] + 0.58f * lateR;
    }

    // Early low-pass; its pole is recomputed only when the cutoff moves.
    const float cutoff = clampFinite (voicing.earlyDampHz * controls.dampingRoot, 5.0f, 0.45f * rate);

    if (cutoff != earlyCutoffHz)
    {
        earlyCutoffHz = cutoff;
        earlyPole = onePolePole (cutoff, rate);
    }

    const float el = flushToZero (onePole (earlyStateLeft, sumL, earlyPole), flushFloor);
    const float er = flushToZero (onePole (earlyStateRight, sumR, earlyPole), flushFloor);
    earlyStateLeft = el;
    earlyStateRight = er;

    AlgorithmOutputs out { voicing.earlyGain * el, voicing.earlyGain * er, voicing.lateGain * lateL,
                           voicing.lateGain * lateR };

    if (variant == Variant::reverse)
    {
        out = playBackwards (out, decay, controls.diffusion);
    }
    else if (type3::isGated (variant))
    {
        const float target = gateActive ? gateTarget (decay, controls.diffusion) : 0.0f;
        const float maxStep = 1.0f / (0.003f * rate);
        gateGain += std::clamp (target - gateGain, -maxStep, maxStep);
        out.earlyLeft *= gateGain;
        out.earlyRight *= gateGain;
        out.lateLeft *= gateGain;
        out.lateRight *= gateGain;
    }

    out.earlyLeft = flushToZero (out.earlyLeft, flushFloor);
    out.earlyRight = flushToZero (out.earlyRight, flushFloor);
    out.lateLeft = flushToZero (out.lateLeft, flushFloor);
    out.lateRight = flushToZero (out.lateRight, flushFloor);
    return out;
}

float AlgorithmType3::gateTarget (float decaySeconds, float diffusion) noexcept
{
    const double total = (double) clampedDecay (decaySeconds, 40.0f) * sampleRate;
    const double n = (double) gateCount;
    const float p = (float) std::clamp (n / total, 0.0, 1.0);
    const float d = clampFinite (diffusion, 0.0f, 1.0f);

    // Below 0.5 the envelope falls (flat at 0.5), above it rises.
    float envelope;

    if (d < 0.5f)
    {
        const float a = std::pow (1.0f - p, 0.48f);
        envelope = 2.0f * d * (1.0f - a) + a;
    }
    else
    {
        envelope = 1.0f + (smoothstep (p) - 1.0f) * (2.0f * d - 1.0f);
    }

    // The gate closes with a smoothstep over the last 50 ms (or tenth of its time).
    const double closing = std::min (0.05 * sampleRate, 0.1 * total);
    const float target = smoothstep ((float) ((total - n) / closing)) * envelope;

    ++gateCount;

    if ((double) gateCount >= total)
        gateActive = false;

    return target;
}

AlgorithmOutputs AlgorithmType3::playBackwards (const AlgorithmOutputs& now, float decaySeconds,
                                                float diffusion) noexcept
{
    // Sound at the input starts a slice in the first idle slot, unless one is recording already.
    const bool recording = std::any_of (slices.begin(), slices.end(),
                                        [] (const Slice& slice) { return slice.state == SliceState::recording; });

    if (inputPeak > silenceLevel && ! recording)
    {
        for (auto& slice : slices)
        {
            if (slice.state != SliceState::idle)
                continue;

            slice.state = SliceState::recording;
            slice.shape = diffusion;
            const double seconds = (double) clampedDecay (decaySeconds, 2.4f);
            slice.length =
                (int) std::clamp (std::ceil (sampleRate * 0.001 * (seconds * 1000.0)), 1.0, (double) sliceCapacity);
            slice.writeCount = 0;
            slice.playIndex = -1;
            break;
        }
    }

    for (auto& slice : slices)
    {
        if (slice.state != SliceState::recording || slice.writeCount < 0 || slice.writeCount >= slice.length)
            continue;

        const auto i = (size_t) slice.writeCount;
        slice.earlyLeft[i] = now.earlyLeft;
        slice.earlyRight[i] = now.earlyRight;
        slice.lateLeft[i] = now.lateLeft;
        slice.lateRight[i] = now.lateRight;

        if (++slice.writeCount >= slice.length)
        {
            slice.state = SliceState::playing;
            slice.playIndex = slice.length - 1;
        }
    }

    // Playback from the end of each finished slice, faded at both ends and shaped by its swell.
    const float fadeSamples = (float) std::max (1, (int) (sampleRate * 0.001 * (double) voicing.reverseFadeMs));
    AlgorithmOutputs out;
    float weightSum = 0.0f;

    for (auto& slice : slices)
    {
        if (slice.state != SliceState::playing || slice.playIndex < 0 || slice.length <= 0)
            continue;

        const int index = slice.playIndex;
        const float fadeIn = std::clamp ((float) (slice.length - index) / fadeSamples, 0.0f, 1.0f);
        const float fadeOut = std::clamp ((float) (index + 1) / fadeSamples, 0.0f, 1.0f);
        const float p = (float) (slice.length - 1 - index) / (float) std::max (slice.length - 1, 1);
        const float w = (1.0f + slice.shape * (smoothstep (p) - 1.0f)) * std::min (fadeIn, fadeOut);
        const auto i = (size_t) index;
        out.earlyLeft += w * slice.earlyLeft[i];
        out.earlyRight += w * slice.earlyRight[i];
        out.lateLeft += w * slice.lateLeft[i];
        out.lateRight += w * slice.lateRight[i];
        weightSum += w;

        if (--slice.playIndex < 0)
            slice.stop();
    }

    if (weightSum > 1.0f)
    {
        out.earlyLeft /= weightSum;
        out.earlyRight /= weightSum;
        out.lateLeft /= weightSum;
        out.lateRight /= weightSum;
    }

    return out;
}
} // namespace zel
