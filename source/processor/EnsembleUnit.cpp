/*
 * Stereo ensemble effect that processes one sample pair per call. The input feeds two feedback
 * delay pairs, a bank of chorus voices, a bank of late voices and two wobble pairs, each voice
 * being a pair of modulated delay lines. The chorus, late and wobble outputs are summed,
 * DC-blocked, diffused through two allpass chains and softly saturated. The result is then added
 * to the dry input by the wet mix, along with the feedback pairs. One smoothed amount drives three
 * overlapping stages that scale depths, rates and gains, and until prepare runs processSample
 * passes the input through.
 */
#include "processor/EnsembleUnit.h"

#include "processor/DspMath.h"
#include "processor/EnsembleTables.h"

#include <algorithm>
#include <cmath>

namespace zel
{
namespace
{
    constexpr float twoPi = juce::MathConstants<float>::twoPi;
    constexpr int lineLengthBeforePrepare = 8;

    // +9.85 dB of make-up for the ensemble, and the level of the feedback pairs (10^0.15 * 0.38).
    constexpr float ensembleMakeupGain = 3.107361f;
    constexpr float pairGain = 1.4125375f * 0.38f;

    /** A non-finite sample becomes 0; anything else is limited to +-8. */
    float clampSample (float x) noexcept { return std::isfinite (x) ? std::clamp (x, -8.0f, 8.0f) : 0.0f; }

    /** Limits to 0..1; a NaN setting counts as 0 so it can never reach a delay time. */
    float c01 (float x) noexcept { return x > 0.0f ? std::min (x, 1.0f) : 0.0f; }

    // Keeps the fractional part: 1.25 gives 0.25 and -0.25 gives 0.75.
    float wrapPhase (float phase) noexcept
    {
        phase -= std::floor (phase);
        return phase < 0.0f ? phase + 1.0f : phase;
    }

    // Takes the fractional part in double before narrowing; j = 3 gives 0.137·3 + 0.071 = 0.482.
    float frac (double x) noexcept { return (float) (x - std::floor (x)); }

    /** Pan law of the voices: the left and right gains of a position -1..1. */
    float leftGain (float pan) noexcept { return std::sqrt ((1.0f - pan) * 0.5f); }
    // Equal-power law, so the squared gains sum to 1. Pan 0 gives 0.707 on each side, and pan 1
    // gives 0 and 1.
    float rightGain (float pan) noexcept { return std::sqrt ((1.0f + pan) * 0.5f); }
} // namespace

// Both lines start with room for 8 samples, so reads stay in range before prepare sizes them.
EnsembleVoice::EnsembleVoice()
    : left (lineLengthBeforePrepare)
    , right (lineLengthBeforePrepare)
{
}

EnsembleUnit::EnsembleUnit()
{
    for (auto& line : allpassLines)
        line.setMaximumDelayInSamples (lineLengthBeforePrepare);
}

// Sizes every line to 0.15 s and caps reads at 0.149 s, keeping each read inside its line. At 48
// kHz that is 7200 samples of storage and at most 7152 read back. A rate at or below 1 is raised
// to 1.
void EnsembleUnit::prepare (double newSampleRate)
{
    sampleRate = newSampleRate > 1.0 ? newSampleRate : 1.0;
    inverseRate = (float) (1.0 / sampleRate);
    samplesPerMs = (float) (sampleRate * 0.001);
    maxReadSamples = (float) std::max (1.0, 0.149 * sampleRate);

    const int maxDelay = std::max (lineLengthBeforePrepare, (int) std::ceil (0.15 * sampleRate));
    const juce::dsp::ProcessSpec spec { sampleRate, 1, 1 };

    auto prepareLine = [&] (Line& line)
    {
        line.setMaximumDelayInSamples (maxDelay);
        line.prepare (spec);
    };

    auto prepareVoices = [&] (auto& voices)
    {
        for (auto& voice : voices)
        {
            prepareLine (voice.left);
            prepareLine (voice.right);
        }
    };

    prepareVoices (chorusVoices);
    prepareVoices (lateVoices);
    prepareVoices (feedbackPairs);
    prepareVoices (wobblePairs);

    for (auto& line : allpassLines)
        prepareLine (line);

    // Each chorus voice gets fixed start phases, a pan from -1 in steps of 2/9 and a weight that
    // grows toward the edges. Pan -1 gives 1.45, while j = 4 at pan -0.11 gives about 0.43. It
    // also gets a rate group from j modulo 3.
    for (size_t j = 0; j < chorusVoices.size(); ++j)
    {
        auto& voice = chorusVoices[j];
        const double jd = (double) j;
        voice.phaseA = frac (0.137 * jd + 0.071);
        voice.phaseB = frac (0.091 * jd + 0.613);
        voice.pan = (float) (2.0 * jd / 9.0 - 1.0);
        voice.weight = std::clamp (1.15f * std::abs (voice.pan) + 0.3f, 0.3f, 1.45f);
        voice.group = (int) j % 3;

        // Group 0 has the slowest rates, group 1 has a fixed 0.07 Hz second rate, and group 2 has
        // the fastest. j = 4 falls in group 1 with rateA 0.09 + 0.124 = 0.214 Hz.
        switch (voice.group)
        {
            case 0:
                voice.rateAHz = (float) (0.02 + 0.006 * jd);
                voice.rateBHz = (float) (0.03 + 0.004 * (10.0 - jd));
                break;
            case 1:
                voice.rateAHz = (float) (0.09 + 0.031 * jd);
                voice.rateBHz = 0.07f;
                break;
            default:
                voice.rateAHz = (float) (0.43 + 0.08 * jd);
                voice.rateBHz = (float) (0.32 + 0.046 * jd);
                break;
        }
    }

    for (size_t k = 0; k < lateVoices.size(); ++k)
    {
        lateVoices[k].phaseA = frac (0.109 * (double) k + 0.193);
        lateVoices[k].phaseB = frac (0.073 * (double) k + 0.731);
    }

    // Fixed offsets keep the two pairs of each kind out of step.
    feedbackPairs[0].phaseA = 0.0f;
    feedbackPairs[1].phaseA = 0.37f;
    wobblePairs[0].phaseA = 0.17f;
    wobblePairs[1].phaseA = 0.63f;

    mix.reset (sampleRate, 0.025);
    amount.reset (sampleRate, 0.08);
    // Mix and amount start at 0, so the wet part starts silent and the stages ramp in.
    mix.setCurrentAndTargetValue (0.0f);
    amount.setCurrentAndTargetValue (0.0f);

    // One-pole DC blocker coefficient for an 80 Hz corner, about 0.9896 at 48 kHz.
    dcCoefficient = std::exp (-juce::MathConstants<double>::twoPi * 80.0 / sampleRate);
    prepared = true;
    // Called after prepared is set so that every line and state starts clear.
    reset();
}

// Clears the lines and filter states and restarts the pan LFOs at fixed phases. Voice LFO phases
// and the mix and amount smoothers keep their values.
void EnsembleUnit::reset() noexcept
{
    auto clearVoices = [] (auto& voices)
    {
        for (auto& voice : voices)
        {
            voice.left.reset();
            voice.right.reset();
        }
    };

    clearVoices (chorusVoices);
    clearVoices (lateVoices);
    clearVoices (feedbackPairs);
    clearVoices (wobblePairs);

    for (auto& line : allpassLines)
        line.reset();

    // Zero makes the next sample recompute the pitch ratios.
    refreshCountdown = 0;
    panPhase1 = 0.19f;
    panPhase2 = 0.61f;
    lateSumLeft = lateSumRight = 0.0f;
    saturatorFeedbackLeft = saturatorFeedbackRight = 0.0f;
    dcLastInputLeft = dcLastInputRight = 0.0f;
    dcLastOutputLeft = dcLastOutputRight = 0.0f;
}

// Converts ms to samples and keeps the read between 1 and maxReadSamples. At 48 kHz, 10 ms reads
// 480 samples back and 0.01 ms reads 1.
float EnsembleUnit::read (Line& line, float delayMs) noexcept
{
    float delay = delayMs * samplesPerMs;
    delay = delay >= 1.0f ? std::min (delay, maxReadSamples) : 1.0f; // a NaN delay reads the newest sample
    return line.popSample (0, delay);
}

// One allpass step: the output is the delayed value minus g times the input, and the input plus g
// times the output is written. g is limited to 0..0.7, and both values to ±8.
float EnsembleUnit::allpassStep (Line& line, float input, float delayMs, float gain) noexcept
{
    const float g = std::clamp (gain, 0.0f, 0.7f);
    const float y = read (line, delayMs) - g * input;
    line.pushSample (0, clampSample (input + g * y));
    return clampSample (y);
}

void EnsembleUnit::processSample (float a, float b, float* leftOut, float* rightOut) noexcept
{
    if (! prepared)
    {
        *leftOut = a;
        *rightOut = b;
        return;
    }

    // Both smoothers advance once per sample and are limited to 0..1.
    const float wetMix = c01 (mix.getNextValue());
    const float m = c01 (amount.getNextValue());

    // Three overlapping stages of the amount.
    const float stage1 = smoothstep (c01 ((m - 0.1f) / 0.35f));
    // The stage inputs ramp from 0 to 1 as m moves over 0.1..0.45 for stage1, 0.4..0.75 for stage2
    // and 0.72..1.0 for stage3.
    const float stage2 = smoothstep (c01 ((m - 0.4f) / 0.35f));
    const float stage3 = smoothstep (c01 ((m - 0.72f) / 0.28f));

    // Pitch ratios need powers of two, so they follow the amount only every 32 samples.
    if (--refreshCountdown < 1)
    {
        refreshCountdown = 32;
        // With centsPerPan at 24, a voice at pan 1 gets 2^(24/1200) ≈ 1.014 and one at pan -1
        // about 0.986.
        const float centsPerPan = 24.0f * smoothstep (m);

        for (auto& voice : chorusVoices)
            voice.pitchRatio = std::exp2 (voice.pan * centsPerPan / 1200.0f);
    }

    // Feedback pairs.
    float pairLeft = 0.0f, pairRight = 0.0f;

    // Each pair reads its two lines at centre ± depth times an LFO. The right LFO leads by a
    // quarter cycle plus 0.22 times the pair index. Each line writes its input plus feedback times
    // its own output, and the two pairs are then averaged.
    for (size_t i = 0; i < feedbackPairs.size(); ++i)
    {
        auto& pair = feedbackPairs[i];
        const auto& constants = ensemble::feedbackPairTable[i];
        pair.phaseA = wrapPhase (pair.phaseA + constants.rateHz * inverseRate);
        const float w = std::sin (twoPi * pair.phaseA);
        const float e = std::sin (twoPi * wrapPhase (pair.phaseA + 0.25f + 0.22f * (float) i));
        const float l = read (pair.left, constants.depthMs * w + constants.centreMs);
        const float r = read (pair.right, constants.depthMs * e + constants.centreMs);
        pair.left.pushSample (0, clampSample (constants.feedback * l + a));
        pair.right.pushSample (0, clampSample (constants.feedback * r + b));
        pairLeft += l;
        pairRight += r;
    }

    pairLeft *= 0.5f;
    pairRight *= 0.5f;

    // Shared pan LFOs.
    panPhase1 = wrapPhase (panPhase1 + (0.01f * stage3 + 0.019f) * inverseRate);
    panPhase2 = wrapPhase (panPhase2 + (0.012f * stage3 + 0.03f) * inverseRate);
    const float s1 = std::sin (twoPi * panPhase1);
    const float s2 = std::sin (twoPi * panPhase2);

    // Chorus voices.
    const float panDepth = 0.105f * stage3 + 0.045f;
    const float widening = 0.65f * stage2 + 0.35f * stage1;
    const float rateSpeedUp = 0.4f * stage3 + 1.0f;
    const float chorusDepthMs[3] = { 0.7f * stage2 + 0.1f,
                                     1.35f * stage1 + 0.3f + 0.95f * stage3,
                                     0.7f * stage3 + 0.35f * stage1 + 0.05f };
    float chorusLeft = 0.0f, chorusRight = 0.0f, weightSquares = 0.0f;

    for (size_t j = 0; j < chorusVoices.size(); ++j)
    {
        auto& voice = chorusVoices[j];
        const auto& constants = ensemble::chorusVoiceTable[j];
        const float fade = smoothstep (c01 ((m - constants.fadeInThreshold) / 0.1f));
        // Odd voices follow -s2 and even voices follow s1 around their table offset, limited to
        // ±0.94.
        const float pan = std::clamp (panDepth * ((j & 1) != 0 ? -s2 : s1) + constants.panOffset, -0.94f, 0.94f);

        const float rateB = voice.rateBHz + (voice.group == 1 ? 0.13f * std::abs (pan) : 0.0f);
        // The voice's pitch ratio makes phaseA run faster and phaseB slower.
        voice.phaseA = wrapPhase (voice.phaseA + voice.pitchRatio * voice.rateAHz * inverseRate);
        voice.phaseB = wrapPhase (voice.phaseB + rateB / voice.pitchRatio * inverseRate);

        const float lfo = 0.28f * std::sin (twoPi * voice.phaseB) + 0.72f * std::sin (twoPi * voice.phaseA);
        // tanh keeps the LFO term within ±1, so the modulation stays within the group's depth in
        // ms.
        const float mod = std::tanh (lfo * rateSpeedUp) * chorusDepthMs[voice.group];
        const float delayMs = constants.shortDelayMs + (constants.wideDelayMs - constants.shortDelayMs) * widening;

        const float l = read (voice.left, delayMs + mod + 0.12f * pan);
        // The right line moves opposite to the left, by 0.82 of its modulation, and pan shifts the
        // two apart.
        const float r = read (voice.right, delayMs - 0.82f * mod - 0.1f * pan);

        // Each line takes a little of the opposite input, more for widely panned voices and as
        // stage2 rises.
        const float crossFeed = 0.08f * std::abs (pan) + 0.08f + 0.07f * stage2;
        voice.left.pushSample (0, clampSample ((1.0f - crossFeed) * a + crossFeed * b));
        voice.right.pushSample (0, clampSample ((1.0f - crossFeed) * b + crossFeed * a));

        const float w = voice.weight * fade;
        weightSquares += w * w;
        chorusLeft += leftGain (pan) * l * w;
        chorusRight += rightGain (pan) * r * w;
    }

    // Normalises by the root of the summed squared weights, and never boosts when that sum is
    // below 1.
    const float chorusNorm = 1.0f / std::sqrt (std::max (weightSquares, 1.0f));

    // Late voices.
    const float lateDepthLeft = 2.2f * stage2 + 0.4f + 1.4f * stage3;
    const float lateDepthRight = 2.0f * stage2 + 0.35f + 1.25f * stage3;
    const float latePanDepth = 0.095f * stage3 + 0.035f;
    float lateLeft = 0.0f, lateRight = 0.0f;

    for (size_t k = 0; k < lateVoices.size(); ++k)
    {
        auto& voice = lateVoices[k];
        const auto& constants = ensemble::lateVoiceTable[k];
        const float kf = (float) k;
        // Late voice k fades in over 0.16 starting from 0.26 + 0.095 k, so k = 2 starts at 0.45
        // and is full at 0.61.
        const float fade = smoothstep (c01 ((m - (0.095f * kf + 0.26f)) / 0.16f));
        const float pan = std::clamp (((k & 1) != 0 ? s1 : -s2) * latePanDepth + constants.panOffset, -0.94f, 0.94f);

        voice.phaseA = wrapPhase (voice.phaseA + (0.006f * kf + 0.02f + 0.01f * stage3) * inverseRate);
        voice.phaseB = wrapPhase (voice.phaseB + (0.008f * kf + 0.038f) * inverseRate);
        const float lfo = 0.75f * std::sin (twoPi * voice.phaseA) - 0.25f * std::sin (2.0f * twoPi * voice.phaseB);

        const float delayMs = constants.shortDelayMs + (constants.wideDelayMs - constants.shortDelayMs) * stage2;
        const float l = read (voice.left, lfo * lateDepthLeft + delayMs);
        const float r = read (voice.right, delayMs - lfo * lateDepthRight);

        const float crossFeed = 0.02f * kf + 0.1f + 0.045f * stage2;
        const float feedback = 0.115f * stage3;
        // Adds the previous sample's saturator state as feedback, which stays zero until stage3
        // rises.
        voice.left.pushSample (0, clampSample ((1.0f - crossFeed) * a + crossFeed * b + feedback * saturatorFeedbackLeft));
        voice.right.pushSample (0, clampSample ((1.0f - crossFeed) * b + crossFeed * a + feedback * saturatorFeedbackRight));

        const float w = constants.weight * fade;
        lateLeft += leftGain (pan) * l * w;
        lateRight += rightGain (pan) * r * w;
    }

    const float lateSmoothing = 0.02f * stage2 + 0.025f;
    // One-pole smoothing of the late sum, with a coefficient between 0.025 and 0.045.
    lateSumLeft += (lateLeft - lateSumLeft) * lateSmoothing;
    lateSumRight += (lateRight - lateSumRight) * lateSmoothing;

    // Wobble pairs: the raw input, only made finite.
    const float wobbleDepthLeft = 2.4f * m + 0.8f;
    // Wobble depth grows with the amount. Left and right move in opposite directions around fixed
    // centres of 8.5/10 ms and 15/17.5 ms.
    const float wobbleDepthRight = 2.1f * m + 0.7f;
    const float safeA = finiteOr (a, 0.0f);
    const float safeB = finiteOr (b, 0.0f);

    auto& wobble1 = wobblePairs[0];
    wobble1.phaseA = wrapPhase (wobble1.phaseA + 0.17f * inverseRate);
    float z = std::sin (twoPi * wobble1.phaseA);
    const float w1Left = read (wobble1.left, wobbleDepthLeft * z + 8.5f);
    const float w1Right = read (wobble1.right, 10.0f - wobbleDepthRight * z);
    wobble1.left.pushSample (0, safeA);
    wobble1.right.pushSample (0, safeB);

    auto& wobble2 = wobblePairs[1];
    wobble2.phaseA = wrapPhase (wobble2.phaseA + 0.29f * inverseRate);
    z = std::sin (twoPi * wobble2.phaseA);
    const float w2Left = read (wobble2.left, wobbleDepthLeft * z + 15.0f);
    const float w2Right = read (wobble2.right, 17.5f - wobbleDepthRight * z);
    wobble2.left.pushSample (0, safeA);
    wobble2.right.pushSample (0, safeB);

    // Combine.
    const float wobbleGain = (0.34f * stage1 + 0.24f + 0.42f * stage3) * m;
    const float lateGain = 0.4f * stage2 + 0.35f;
    const float xLeft = 0.5f * (w1Left + w2Left) * wobbleGain + lateGain * lateSumLeft + chorusLeft * chorusNorm;
    const float xRight = 0.5f * (w1Right + w2Right) * wobbleGain + lateGain * lateSumRight + chorusRight * chorusNorm;

    // DC blocker.
    const float yLeft = (float) ((xLeft + dcLastOutputLeft - dcLastInputLeft) * dcCoefficient);
    const float yRight = (float) ((xRight + dcLastOutputRight - dcLastInputRight) * dcCoefficient);
    // The filter computes y = c·(x + previous y - previous x). The stored states are made finite
    // so one bad sample cannot stick in the filter.
    dcLastInputLeft = finiteOr (xLeft, 0.0f);
    dcLastInputRight = finiteOr (xRight, 0.0f);
    dcLastOutputLeft = finiteOr (yLeft, 0.0f);
    dcLastOutputRight = finiteOr (yRight, 0.0f);

    // Diffusion.
    const float d1 = allpassStep (allpassLines[0], yLeft, 6.0f, 0.06f * stage3 + 0.31f);
    // Two chains run in series: the left goes through 6 then 11.5 ms, and the right through 8 then
    // 15 ms.
    const float d3 = allpassStep (allpassLines[2], d1, 11.5f, 0.07f * stage3 + 0.24f);
    const float d2 = allpassStep (allpassLines[1], yRight, 8.0f, 0.07f * stage3 + 0.29f);
    const float d4 = allpassStep (allpassLines[3], d2, 15.0f, 0.08f * stage3 + 0.22f);

    // Saturation.
    const float drive = 0.26f * stage1 + 1.0f + 0.72f * stage3;
    // Zero until stage2 rises, so the allpass chains are only blended in at larger amounts.
    const float diffusion = (0.28f * stage3 + 0.46f) * stage2;
    const float uLeft = yLeft + (d3 - yLeft) * diffusion;
    const float uRight = yRight + (d4 - yRight) * diffusion;
    const float saturation = 0.12f * stage1 + 0.26f * stage3;
    // Scales the tanh down once drive exceeds 1/0.96, so its peak stays near 1.
    const float norm = 1.0f / std::max (0.96f * drive, 1.0f);
    const float satLeft = uLeft + (std::tanh (drive * uLeft) * norm - uLeft) * saturation;
    const float satRight = uRight + (std::tanh (drive * uRight) * norm - uRight) * saturation;

    // A leaky tanh state made of 0.74 of its previous value plus the saturated output scaled by
    // stage3. It is fed to the late voices on the next sample.
    saturatorFeedbackLeft = finiteOr (std::tanh (0.115f * stage3 * satLeft + 0.74f * saturatorFeedbackLeft), 0.0f);
    saturatorFeedbackRight = finiteOr (std::tanh (0.115f * stage3 * satRight + 0.74f * saturatorFeedbackRight), 0.0f);

    // Output: the level falls by 3.6 dB as the amount rises.
    const float outGain = ensembleMakeupGain * gainFromDb (-3.6f * m);
    *leftOut = clampSample (a + wetMix * (outGain * satLeft + pairGain * pairLeft));
    *rightOut = clampSample (b + wetMix * (outGain * satRight + pairGain * pairRight));
}
} // namespace zel
