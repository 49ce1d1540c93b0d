/*
 * Runs a stereo feedback-delay-network reverb one sample at a time. Each input passes a pre-delay
 * and four allpasses, is spread onto eight lines, and crosses up to four delay-and-mix stages. The
 * result then feeds an eight-line feedback bank whose damped, limited returns are mixed back in.
 * prepare sizes every line for the longest length the settings allow, so the setters and
 * setVoicing only move delays and gains within those sizes. reset forgets line contents rather
 * than zeroing them, so processSample takes the filling path for fillingSamples samples
 * afterwards.
 */
#include "reverb/FdnReverb.h"

#include "dsp/DspMath.h"
#include "reverb/ReverbMath.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zel
{
namespace
{
// The floor passed to flushToZero for both outputs at the end of every sample.
constexpr float flushFloor = 1.0e-30f;
// Cap on every RT60 feedback gain, so even a long line with a long decay stays below unity per
// pass.
constexpr float maxFeedbackGain = 0.995f;
// The value sizeScale returns at size 1 (1.6), the largest possible, used by prepare to size the
// stage and feedback lines.
constexpr float largestSizeScale = 1.0f * 0.95f + 0.65f;
// Both setPreDelay's clamp and the pre-delay line sizes use this, so a setting never asks more
// than the line holds.
constexpr float longestPreDelayMs = 250.0f;

/** A finite argument clamped to the range; a non-finite one leaves the current value. */
float clampedOrKept (float value, float low, float high, float current) noexcept
{
    return std::isfinite (value) ? std::clamp (value, low, high) : current;
}
} // namespace

int FdnReverb::lineSamples (float ms, float scale) const noexcept
{
    const double n = std::round ((double) scale * (double) ms * 0.001 * sampleRate);
    return n > 0.0 ? (int) n : 0;
}

int FdnReverb::preDelaySamples (float ms) const noexcept
{
    return lineSamples (ms, 1.0f);
}

// The right channel's extra 0.65 ms: round(31.2) = 31 samples at 48 kHz.
int FdnReverb::rightPreDelayOffset() const noexcept
{
    const double offset = std::round (0.00065 * sampleRate);
    return offset > 0.0 ? (int) offset : 0;
}

void FdnReverb::prepare (double newSampleRate)
{
    // A NaN or infinite rate, or any rate below 1000 Hz, becomes 1000 Hz, so after prepare every
    // sampleRate <= 0 guard is false.
    sampleRate = std::isfinite (newSampleRate) ? std::max (newSampleRate, 1000.0) : 1000.0;

    // Each line holds exactly the longest delay the settings can ask of it at this rate: 250 ms
    // for the pre-delays (0.65 ms more on the right), the length at size 1 for the other lines.
    const int longestPreDelay = preDelaySamples (longestPreDelayMs);
    // At 48 kHz 250 ms is 12000 samples, so the left line gets 12001 and the right 12001 + 31 =
    // 12032.
    preDelayL.setSize (longestPreDelay + 1);
    preDelayR.setSize (longestPreDelay + rightPreDelayOffset() + 1);

    for (int r = 0; r < fdn::numStages; ++r)
    {
        std::array<int, fdn::numLines> sizes {};

        for (int i = 0; i < fdn::numLines; ++i)
            sizes[(size_t) i] = lineSamples (fdn::stageMs[r][i], largestSizeScale) + 1;

        stages[(size_t) r].setSizes (sizes);
    }

    std::array<int, fdn::numLines> feedbackSizes {};

    for (int k = 0; k < fdn::numLines; ++k)
        feedbackSizes[(size_t) k] = lineSamples (fdn::feedbackMs[k], largestSizeScale) + 1;

    feedbackLines.setSizes (feedbackSizes);

    for (int side = 0; side < 2; ++side)
    {
        auto& diffusers = side == 0 ? diffuserL : diffuserR;

        for (int i = 0; i < fdn::numDiffusers; ++i)
        {
            const int n = preDelaySamples (fdn::diffuserMs[side][i]);
            // The size is n + 1 but never below 2; at 1000 Hz the 1.3 ms allpass rounds to 1
            // sample and gets 2.
            diffusers[(size_t) i].setSize (n < 2 ? 2 : n + 1);
            diffusers[(size_t) i].setGain (fdn::diffuserGains[side][i]);
        }
    }

    // These run only once the lines are sized, since each writes delays or gains into them;
    // setDamping re-derives the coefficient for the new rate from the stored damping.
    updatePreDelays();
    updateLineLengths();
    updateFeedbackGains();
    setDamping (damping);

    // The lines and allpasses start zeroed: there is nothing to forget.
    fillingSamples = 0;
    resetNetworkState();
}

void FdnReverb::reset() noexcept
{
    // Every line and allpass forgets what it holds instead of zeroing it (what was written before
    // reads as 0), so a reset costs the same at any rate and size. Until the longest of them has
    // been written through, the samples take the filling path.
    preDelayL.clear();
    preDelayR.clear();
    // The filling path lasts as long as the slowest line or allpass needs: the maximum
    // samplesToFill over everything cleared here.
    fillingSamples = std::max (preDelayL.samplesToFill(), preDelayR.samplesToFill());

    for (auto* diffusers : { &diffuserL, &diffuserR })
        for (auto& allpass : *diffusers)
        {
            allpass.clear();
            fillingSamples = std::max (fillingSamples, allpass.samplesToFill());
        }

    // The fourth stage is cleared too, although only mode 1 or a blend towards or away from it
    // writes its lines.
    for (auto* lines : { &stages[0], &stages[1], &stages[2], &stages[3], &feedbackLines })
    {
        lines->clear();
        fillingSamples = std::max (fillingSamples, lines->samplesToFill());
    }

    resetNetworkState();
}

void FdnReverb::resetNetworkState() noexcept
{
    dampStates.fill (0.0f);
    // No non-negative decay produces this key, so the next sample recomputes the loudness gain.
    loudnessKey = -1.0f;
    completeVoicingGlide();
    modeBlend = modeBlendTarget;
    modeBlendHold = 0;
    modeBlendCountdown = 0;
}

void FdnReverb::completeVoicingGlide() noexcept
{
    // Snaps to the glide's end values only while one runs; otherwise gains and trim already hold
    // them.
    if (voicingCountdown > 0)
    {
        inputTrim = inputTrimTo;
        gains = gainsTo;
    }

    voicingCountdown = 0;
}

void FdnReverb::setMode (int newMode) noexcept
{
    mode = newMode == 1 ? 1 : 0;
    // From, current and target all match, so advanceModeBlend has nothing left to move.
    modeBlend = modeBlendFrom = modeBlendTarget = (float) mode;
    modeBlendHold = 0;
    modeBlendCountdown = 0;

    // Leaving a glide half-way would strand the gains and the trim between two voicings.
    completeVoicingGlide();
}

void FdnReverb::setDecay (float seconds) noexcept
{
    // For example, 30 s becomes 20 s, while NaN keeps the previous decay.
    decaySeconds = clampedOrKept (seconds, 0.1f, 20.0f, decaySeconds);
    updateFeedbackGains();
}

void FdnReverb::setSize (float newSize) noexcept
{
    size = clampedOrKept (newSize, 0.0f, 1.0f, size);
    // The gains follow the lengths because each RT60 gain depends on its line's length in samples.
    updateLineLengths();
    updateFeedbackGains();
}

void FdnReverb::setDamping (float newDamping) noexcept
{
    damping = clampedOrKept (newDamping, 0.0f, 1.0f, damping);

    if (sampleRate > 0.0)
    {
        // At damping 0.42 the cut-off is 0.1764 * 14800 + 1200 ≈ 3811 Hz; 0 gives 1200 Hz and 1
        // gives 16000 Hz.
        const double cutoffHz = (double) damping * damping * 14800.0 + 1200.0;
        const double c = 1.0 - onePolePole (cutoffHz, sampleRate);
        // The fraction each damping state moves towards its input per sample, kept in 0.001..1.
        dampCoefficient = std::clamp ((float) c, 0.001f, 1.0f);
    }
}

void FdnReverb::setPreDelay (float ms) noexcept
{
    preDelayMs = clampedOrKept (ms, 0.0f, longestPreDelayMs, preDelayMs);
    updatePreDelays();
}

void FdnReverb::updatePreDelays() noexcept
{
    // Before prepare there are no sized lines, so the setters only store their clamped value.
    if (sampleRate <= 0.0)
        return;

    const int samples = preDelaySamples (preDelayMs);
    preDelayL.setDelay (samples);
    preDelayR.setDelay (samples + rightPreDelayOffset());
}

void FdnReverb::updateLineLengths() noexcept
{
    if (sampleRate <= 0.0)
        return;

    const float scale = sizeScale();

    for (int r = 0; r < fdn::numStages; ++r)
        for (int i = 0; i < fdn::numLines; ++i)
            stages[(size_t) r].setDelay (i, lineSamples (fdn::stageMs[r][i], scale));

    for (int k = 0; k < fdn::numLines; ++k)
        feedbackLines.setDelay (k, lineSamples (fdn::feedbackMs[k], scale));
}

void FdnReverb::updateFeedbackGains() noexcept
{
    if (sampleRate <= 0.0)
        return;

    // During a voicing glide the new gains become the glide's end point, so the running
    // interpolation reaches them instead of jumping.
    auto& target = voicingCountdown > 0 ? gainsTo : gains;
    const float scale = sizeScale();

    for (int k = 0; k < fdn::numLines; ++k)
    {
        // The RT60 law: each pass through a line of n samples loses 60 dB * (n / fs) / decay.
        const double seconds = lineSamples (fdn::feedbackMs[k], scale) / sampleRate;
        // At 48 kHz with a 2 s decay, a 4800-sample line (0.1 s) gets 10^(-0.15) ≈ 0.708.
        const auto g = (float) std::pow (10.0, -3.0 * seconds / (double) decaySeconds);
        // A NaN gain becomes 0, and every gain is capped at maxFeedbackGain.
        target[(size_t) k] = std::isnan (g) ? 0.0f : std::clamp (g, 0.0f, maxFeedbackGain);
    }
}

void FdnReverb::setVoicing (int newMode, float newSize, float newPreDelayMs, float newInputTrim) noexcept
{
    // 30 ms of samples, 1440 at 48 kHz, and at least 1 so the divisions by voicingLength and
    // modeBlendLength hold even before prepare.
    const int glideSamples = std::max (1, (int) std::lround (0.03 * sampleRate));

    mode = newMode == 1 ? 1 : 0;
    size = clampedOrKept (newSize, 0.0f, 1.0f, size);
    preDelayMs = clampedOrKept (newPreDelayMs, 0.0f, longestPreDelayMs, preDelayMs);
    inputTrimFrom = inputTrim;
    inputTrimTo = clampedOrKept (newInputTrim, 0.0f, 4.0f, inputTrim);
    // Zeroing the countdown first makes updateFeedbackGains below write into gains rather than
    // gainsTo.
    voicingCountdown = 0;

    if (sampleRate > 0.0)
    {
        const int preDelay = preDelaySamples (preDelayMs);
        preDelayL.glideToDelay (preDelay, glideSamples);
        preDelayR.glideToDelay (preDelay + rightPreDelayOffset(), glideSamples);

        const float scale = sizeScale();

        for (int r = 0; r < fdn::numStages; ++r)
            for (int i = 0; i < fdn::numLines; ++i)
                stages[(size_t) r].glideToDelay (i, lineSamples (fdn::stageMs[r][i], scale), glideSamples);

        for (int k = 0; k < fdn::numLines; ++k)
            feedbackLines.glideToDelay (k, lineSamples (fdn::feedbackMs[k], scale), glideSamples);
    }

    // The new gains land in gains, are copied to gainsTo, and then gains is restored so the glide
    // starts from the old values.
    gainsFrom = gains;
    updateFeedbackGains();
    gainsTo = gains;
    gains = gainsFrom;
    voicingCountdown = voicingLength = glideSamples;

    modeBlendFrom = modeBlend;
    modeBlendTarget = mode == 1 ? 1.0f : 0.0f;

    // A rising blend waits until the new lengths and gains have settled.
    modeBlendHold = modeBlend < modeBlendTarget ? std::max (1, (int) std::ceil (0.36 * sampleRate)) : 0;
    modeBlendCountdown = modeBlendLength = glideSamples;
}

// Delays the frame through one stage's eight lines, reorders the taps by the stage's permutation,
// and mixes them back into values with signedFwht8 under the stage's signs.
template <int stage, bool filling> inline void FdnReverb::processStage (FdnLineBank& lines, Frame& values) noexcept
{
    Frame permuted;

    // The steady taps are read from memory before this sample's values are written.
    if (lines.isSteady())
    {
        // Each position takes its permuted tap straight from the lines' memory.
        alignas (16) int32_t position[fdn::numLines];
        lines.steadyTapPositions (position);
        const float* memory = lines.memory();

        for (int i = 0; i < fdn::numLines; ++i)
            permuted[(size_t) i] = memory[position[fdn::permutation[stage][i]]];

        lines.write (values.data());
    }
    else
    {
        Frame delayed;

        // Filling after a reset without a glide: the taps older than the writes since read 0.
        if (filling && lines.isRegular())
        {
            lines.readRegular (delayed.data());
            lines.write (values.data());
        }
        else
        {
            lines.process (values.data(), delayed.data());
        }

        for (int i = 0; i < fdn::numLines; ++i)
            permuted[(size_t) i] = delayed[(size_t) fdn::permutation[stage][i]];
    }

    signedFwht8 (permuted.data(), values.data(), fdn::signs[stage]);
}

void FdnReverb::advanceModeBlend() noexcept
{
    // The hold is spent first, one sample per call, before any fade step.
    if (modeBlendHold >= 1)
    {
        --modeBlendHold;
        return;
    }

    if (modeBlendCountdown <= 0)
        return;

    // The last step lands exactly on the target instead of on an interpolated value.
    if (--modeBlendCountdown == 0)
    {
        modeBlend = modeBlendTarget;
        return;
    }

    // Progress from 0 to 1: with length 1440 and countdown 720, d = 0.5, and smoothstep shapes the
    // share of the way to the target.
    const float d = 1.0f - (float) modeBlendCountdown / (float) modeBlendLength;
    modeBlend = modeBlendFrom + (modeBlendTarget - modeBlendFrom) * smoothstep (d);
}

float FdnReverb::loudnessCompensationDb (float decay, int curveMode) noexcept
{
    const auto& axis = fdn::loudnessDecayAxis;
    const auto& curve = fdn::loudnessDb[curveMode == 1 ? 1 : 0];
    constexpr int last = fdn::numLoudnessPoints - 1;
    // NaN takes the lowest axis point; any other decay is clamped to the axis ends, 0.1..40 s.
    const double t =
        std::isnan (decay) ? (double) axis[0] : std::clamp ((double) decay, (double) axis[0], (double) axis[last]);

    int i = 0;

    // Finds the segment holding t; stopping at last - 1 keeps i + 1 on the axis even when t equals
    // the top point.
    while (i < last - 1 && t > (double) axis[i + 1])
        ++i;

    // Interpolates on a log decay axis: for 2.25 s in mode 0, i = 10 (2.0..2.8) and p = ln 1.125 /
    // ln 1.4 ≈ 0.35, giving 3.353 - 1.081 * 0.35 ≈ 2.975 dB.
    const double p = std::clamp (std::log (t / axis[i]) / std::log ((double) axis[i + 1] / axis[i]), 0.0, 1.0);
    return (float) (curve[i] + (curve[i + 1] - curve[i]) * p);
}

void FdnReverb::processSample (float inL, float inR, float& outL, float& outR) noexcept
{
    // The filling check and countdown stay out of the steady template, which is instantiated
    // without the filling branches.
    if (fillingSamples > 0)
        processSampleWhileFilling (inL, inR, outL, outR);
    else
        processSampleWith<false> (inL, inR, outL, outR);
}

void FdnReverb::processSampleWhileFilling (float inL, float inR, float& outL, float& outR) noexcept
{
    // Counting down first means exactly fillingSamples samples take the filling path.
    --fillingSamples;
    processSampleWith<true> (inL, inR, outL, outR);
}

template <bool filling>
inline void FdnReverb::processSampleWith (float inL, float inR, float& outL, float& outR) noexcept
{
    // An unprepared reverb outputs silence and touches no state.
    if (sampleRate <= 0.0)
    {
        outL = outR = 0.0f;
        return;
    }

    // Voicing glide of the input trim and the feedback gains.
    if (voicingCountdown > 0)
    {
        // The final step assigns the end values directly instead of interpolating.
        if (--voicingCountdown == 0)
        {
            inputTrim = inputTrimTo;
            gains = gainsTo;
        }
        else
        {
            const float s = smoothstep (1.0f - (float) voicingCountdown / (float) voicingLength);
            inputTrim = inputTrimFrom + (inputTrimTo - inputTrimFrom) * s;

            for (size_t k = 0; k < fdn::numLines; ++k)
                gains[k] = gainsFrom[k] + (gainsTo[k] - gainsFrom[k]) * s;
        }
    }

    // Pre-delays and input allpasses.
    float l = preDelayL.process (inL * inputTrim);
    float r = preDelayR.process (inR * inputTrim);

    if constexpr (filling)
    {
        // Some allpass may still read what predates the reset.
        for (auto& allpass : diffuserL)
            l = allpass.processFilling (l);

        for (auto& allpass : diffuserR)
            r = allpass.processFilling (r);
    }
    else
    {
        for (auto& allpass : diffuserL)
            l = allpass.process (l);

        for (auto& allpass : diffuserR)
            r = allpass.process (r);
    }

    // Spread onto eight lines and diffuse.
    Frame s { 0.42f * l, 0.39f * r, -0.31f * r, 0.35f * r, -0.28f * l, 0.33f * l, 0.26f * r, -0.37f * r };
    // Stages 0 and 1 run in place on s, which then feeds the early taps and the mode 0 feedback
    // input.
    processStage<0, filling> (stages[0], s);
    processStage<1, filling> (stages[1], s);

    // Stage 2 works on a copy so that s stays available.
    Frame y = s;
    processStage<2, filling> (stages[2], y);

    // Early output from the second and third stages.
    const float e1 = (s[0] - s[1] + s[3] + s[4] - s[6] + s[7]) * 0.25f;
    const float e2 = (s[2] - s[0] + s[3] - s[5] + s[6] + s[7]) * 0.25f;
    const float f1 = (y[0] - y[1] + y[3] + y[4] - y[6] + y[7]) * 0.25f;
    const float f2 = (y[2] - y[0] + y[3] - y[5] + y[6] + y[7]) * 0.25f;
    // The third-stage early level scales with decay: decay / 1.2 clamped to 0.2..1, times
    // earlyScale; 2.25 s gives 0.7 and 0.12 s gives 0.14.
    const float b = std::max (std::min (decaySeconds / 1.2f, 1.0f), 0.2f) * earlyScale;
    const float m1 = (e1 + e2) * 0.5f, s1 = (e1 - e2) * 0.5f * width;
    const float m2 = (f1 + f2) * 0.5f, s2 = (f1 - f2) * 0.5f * width;
    const float earlyL = (m2 - s2) * b + (m1 + s1);
    const float earlyR = (m2 + s2) * b + (m1 - s1);

    // Feedback input: the second stage, or (mode 1) blended towards the fourth.
    Frame v = s;

    // The fourth stage runs and writes its lines only while mode 1 is set or a blend is still
    // moving; otherwise it is skipped.
    if (modeBlend > 0.0f || modeBlendTarget > 0.0f)
    {
        Frame z = y;
        processStage<3, filling> (stages[3], z);
        // The blend advances once per sample, and only inside this branch.
        advanceModeBlend();

        if (modeBlend >= 1.0f)
            v = z;
        else if (modeBlend > 0.0f)
            for (size_t k = 0; k < fdn::numLines; ++k)
                v[k] = s[k] + (z[k] - s[k]) * modeBlend;
    }

    // Feedback read and damping.
    Frame raw;
    constexpr Frame silence {};
    feedbackLines.read (silence.data(), raw.data());

    // One-pole low-pass per line: each state moves dampCoefficient of the way towards its raw tap.
    for (size_t k = 0; k < fdn::numLines; ++k)
        dampStates[k] = dampStates[k] + (raw[k] - dampStates[k]) * dampCoefficient;

    // Source and destination are the same array, so the states are flushed in place.
    FdnLineBank::flushLines (dampStates.data(), dampStates.data());

    // Late output with width.
    const float lateL =
        (raw[0] + raw[2] - raw[3] + raw[5] - raw[6] + raw[7]) * 0.25f + (raw[1] - raw[4] + raw[6] - raw[7]) * 0.18f;
    const float lateR =
        (raw[1] - raw[2] + raw[3] + raw[4] - raw[5] + raw[6]) * 0.25f + (raw[3] - raw[0] + raw[5] - raw[7]) * 0.18f;
    // The late taps use the undamped feedback reads; width scales only the side part, so width 0
    // gives the same late signal on both channels.
    const float mid = (lateL + lateR) * 0.5f;
    const float side = (lateL - lateR) * 0.5f * width;
    float left = mid + side + earlyLevel * earlyL;
    float right = mid - side + earlyLevel * earlyR;

    // Feedback write through the Hadamard mix and the soft limiter.
    Frame h;
    // The damped states, mixed with no sign table, are the recirculating part added to the stage
    // output v.
    signedFwht8 (dampStates.data(), h.data(), nullptr);

    Frame limited;

    for (size_t k = 0; k < fdn::numLines; ++k)
    {
        const float w = gains[k] * (v[k] + h[k]);
        // Soft limiter: w / (1 + |w| / 4) always stays below 4 in magnitude; w = 2 gives 1.333,
        // and small values pass almost unchanged.
        limited[k] = w / (1.0f + std::abs (w) * 0.25f);
    }

    feedbackLines.write (limited.data());

    // Loudness compensation, recomputed only when the decay or the mode changes.
    const float key = decaySeconds + (mode == 1 ? 1000.0f : 0.0f);

    // Mode 1 adds 1000 to the key so that switching mode forces a recompute even at the same
    // decay, as long as the decay stays under 1000 s.
    if (key != loudnessKey)
    {
        loudnessKey = key;
        loudnessGain = gainFromDb (loudnessCompensationDb (decaySeconds, mode));
    }

    left *= loudnessGain;
    right *= loudnessGain;

    outL = flushToZero (left, flushFloor);
    outR = flushToZero (right, flushFloor);
}
} // namespace zel
