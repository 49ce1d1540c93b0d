/*
 * Takes each sample's early and late outputs from an algorithm and turns them into the final
 * stereo pair. The early pair goes through a per-channel chain of three short allpasses and a
 * smoother. For some algorithm types, the late pair also goes through two stereo allpass stages,
 * then through two modulation units blended by unitBlend. The two pairs are then mixed by their
 * levels. The mix passes a high-pass, low-pass, DC blocker, drive, trim and optional two-band
 * peaking EQ (skipped for type 10), and a loudness-by-decay and calibration gain. process and
 * processBlock take the same steps in the same order, and both share one set of states. prepare
 * must run first; loadProgram resets every state and loads the program's EQ, loudness row and
 * calibration.
 */
#include "reverb/BankPreBlock.h"

#include "reverb/ReverbBankTables.h"
#include "reverb/ReverbMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace zel
{
namespace
{
constexpr double twoPi = 6.283185307179586;

/** The longest run of an early allpass taken in one go. */
constexpr int maxRun = 64;

// Early allpass lengths (ms) and gains, left channel then right.
constexpr float earlyAllpassMs[2][3] { { 0.71f, 1.31f, 2.39f }, { 0.83f, 1.13f, 2.71f } };
// The right channel's gain signs are the opposite of the left's, stage by stage.
constexpr float earlyAllpassGains[2][3] { { 0.5f, -0.5f, 0.5f }, { -0.5f, 0.5f, -0.5f } };

// Late allpass lengths (ms) in the order late-left first, late-right first, late-left second,
// late-right second, and their gains.
constexpr float lateAllpassMs[4] { 9.7f, 11.9f, 16.3f, 14.1f };
// Entry 2 * stage + channel: stage 0 uses entries 0 and 1, and stage 1 uses entries 2 and 3, both
// in prepare and in process.
constexpr float lateAllpassGains[4] { 0.45f, -0.45f, -0.4f, 0.4f };
} // namespace

//==============================================================================
void EarlyAllpassChain::prepare (double sampleRate)
{
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < 3; ++k)
        {
            auto& ap = allpasses[(size_t) c][(size_t) k];
            // The delay in samples is rounded and is at least 1; for example, 0.71 ms at 48 kHz
            // gives 34.08, so 34. The buffer gets one slot more because each step reads the slot
            // after the one it writes, and that slot was written n samples earlier.
            const long n = std::max (1L, std::lround (earlyAllpassMs[c][k] * 0.001 * sampleRate));
            ap.buffer.assign ((size_t) n + 1, 0.0f);
            ap.gain = earlyAllpassGains[c][k];
        }

    // The smoother's corner is 0.45 of the rate, capped at 9000 Hz: 21600 becomes 9000 at 48 kHz,
    // while 16 kHz gives 7200.
    smoothCoef = (float) onePolePole (std::min (0.45 * sampleRate, 9000.0), sampleRate);
    reset();
}

void EarlyAllpassChain::reset() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        allpassesFilling[(size_t) c] = 0;

        for (auto& ap : allpasses[(size_t) c])
        {
            ap.clear();
            // The channel stays on the filling path for as many samples as the largest coldSamples
            // among its three allpasses after clearing.
            allpassesFilling[(size_t) c] = std::max (allpassesFilling[(size_t) c], ap.coldSamples);
        }
    }

    smoothState = { 0.0f, 0.0f };
}

float EarlyAllpassChain::process (int channel, float x) noexcept
{
    auto& filling = allpassesFilling[(size_t) channel];

    // While the count runs, every allpass of the channel takes the filling step; after that, the
    // plain step.
    if (filling > 0)
    {
        --filling;

        for (auto& ap : allpasses[(size_t) channel])
            x = ap.processFilling (x);
    }
    else
    {
        for (auto& ap : allpasses[(size_t) channel])
            x = ap.process (x);
    }

    // The smoother follows the allpasses and keeps one state per channel.
    return onePole (smoothState[(size_t) channel], x, smoothCoef);
}

void EarlyAllpassChain::processBlock (int channel, const float* in, float* out, int count) noexcept
{
    // in and out may be the same buffer; the copy is skipped then.
    if (out != in)
        std::copy (in, in + count, out);

    auto& filling = allpassesFilling[(size_t) channel];

    if (filling > 0)
    {
        // The count drops by the whole block and stops at zero. Inside, each allpass still goes by
        // its own coldSamples, one sample at a time.
        filling = std::max (0, filling - count);
        processAllpasses<true> (channel, out, count);
    }
    else
    {
        processAllpasses<false> (channel, out, count);
    }

    // The state is held in a local for the loop and written back after it.
    float state = smoothState[(size_t) channel];

    for (int i = 0; i < count; ++i)
        out[i] = onePole (state, out[i], smoothCoef);

    smoothState[(size_t) channel] = state;
}

template <bool filling> void EarlyAllpassChain::processAllpasses (int channel, float* out, int count) noexcept
{
    // Each allpass over the whole stretch, then the next: the same steps as sample by sample.
    for (auto& ap : allpasses[(size_t) channel])
    {
        const int size = (int) ap.buffer.size();

        // An allpass with an empty buffer leaves the samples unchanged.
        if (size == 0)
            continue;

        int i = 0;

        // The samples whose delayed sample predates the reset, one by one.
        if constexpr (filling)
            for (; i < count && ap.coldSamples > 0; ++i)
                out[i] = ap.processFilling (out[i]);

        float* buffer = ap.buffer.data();
        const float gain = ap.gain;
        int writeIndex = ap.index;

        while (i < count)
        {
            // next is the read slot, the oldest sample, and it wraps to 0 past the end.
            const int next = writeIndex + 1 < size ? writeIndex + 1 : 0;
            // A run of fewer than size samples reads only what was there before it; it stops where
            // its reads or its writes would wrap.
            const int run = std::min ({ count - i, size - 1, size - next, size - writeIndex, maxRun });

            // With size 35, writeIndex 33 and 40 samples left, run = min(40, 34, 1, 2, 64) = 1.
            // The step then goes one sample at a time until both indices wrap: at writeIndex 0,
            // run = min(38, 34, 34, 35, 64) = 34.
            if (run < 2)
            {
                const float x = out[i];
                // v = delayed - g x is the output; w = g v + x goes into the delay.
                const float v = buffer[next] - gain * x;
                const float w = gain * v + x;
                // A non-finite value is stored as zero, so it cannot circulate in the buffer.
                buffer[writeIndex] = std::isfinite (w) ? w : 0.0f;
                writeIndex = next;
                out[i] = v;
                ++i;
                continue;
            }

            // The run reads only samples written before it: each write lands one place behind the
            // next read, so the writes can go straight to the buffer.
            float* x = out + i;
            const float* older = buffer + next;
            // newer + k is older + k - 1, so each write overwrites a slot this run has already
            // read.
            float* newer = buffer + writeIndex;
            int k = 0;

#if ZEL_REVERB_MATH_SSE
            // Four at a time; std::isfinite (y) ? y : 0 as a mask (a NaN fails the comparison too).
            const __m128 g = _mm_set1_ps (gain);

            for (; k + 4 <= run; k += 4)
            {
                const __m128 input = _mm_loadu_ps (x + k);
                const __m128 v = _mm_sub_ps (_mm_loadu_ps (older + k), _mm_mul_ps (g, input));
                const __m128 y = _mm_add_ps (_mm_mul_ps (g, v), input);
                _mm_storeu_ps (newer + k, flushNonFinite4 (y));
                _mm_storeu_ps (x + k, v);
            }
#endif

            for (; k < run; ++k)
            {
                const float input = x[k];
                const float v = older[k] - gain * input;
                const float y = gain * v + input;
                newer[k] = std::isfinite (y) ? y : 0.0f;
                x[k] = v;
            }

            // The run never crosses the end, so writeIndex + run is at most size, and the modulo
            // turns size into 0.
            writeIndex = (writeIndex + run) % size;
            i += run;
        }

        ap.index = writeIndex;
    }
}

//==============================================================================
void BankPreBlock::PeakingFilter::design (float gainDb, float frequencyHz, double rate) noexcept
{
    // Peaking biquad with Q 0.2 (alpha = sin w / (2 Q)). a is the amplitude square root of the
    // gain; 6 dB gives about 1.413. At 0 dB, a is 1 and the numerator equals the denominator,
    // which is the identity.
    const double a = std::pow (10.0, gainDb / 40.0);
    // The centre frequency is held between 20 Hz and 0.45 of the rate, so 19845 Hz at most at 44.1
    // kHz.
    const double w = twoPi * std::min (std::max ((double) frequencyHz, 20.0), 0.45 * rate) / rate;
    const double alpha = std::sin (w) / 0.4;
    const double a0 = 1.0 + alpha / a;
    b0 = (1.0 + alpha * a) / a0;
    b1 = -2.0 * std::cos (w) / a0;
    b2 = (1.0 - alpha * a) / a0;
    a1 = -2.0 * std::cos (w) / a0;
    a2 = (1.0 - alpha / a) / a0;
    // Old states would not fit the new coefficients.
    clear();
}

double BankPreBlock::PeakingFilter::process (int channel, double u) noexcept
{
    auto& s1 = z1[(size_t) channel];
    auto& s2 = z2[(size_t) channel];
    // Transposed direct form II, with two states per channel.
    const double w = b0 * u + s1;
    s1 = b1 * u - a1 * w + s2;
    s2 = b2 * u - a2 * w;

    // Both states return to zero once either goes non-finite, so the filter starts afresh on the
    // next sample.
    if (! std::isfinite (s1) || ! std::isfinite (s2))
        s1 = s2 = 0.0;

    return w;
}

void BankPreBlock::PeakingFilter::clear() noexcept
{
    z1 = { 0.0, 0.0 };
    z2 = { 0.0, 0.0 };
}

//==============================================================================
void BankPreBlock::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    earlyChain.prepare (sampleRate);

    for (size_t stage = 0; stage < lateAllpasses.size(); ++stage)
    {
        // The 0.02 s passed here is above the longest late length, 16.3 ms.
        lateAllpasses[stage].prepare (sampleRate, 0.02);

        // Lengths are given in samples; for example, 9.7 ms at 48 kHz is 465.6.
        for (size_t channel = 0; channel < 2; ++channel)
            lateAllpasses[stage].setBaseLength (channel,
                                                lateAllpassMs[2 * stage + channel] * 0.001f * (float) sampleRate, true);
    }

    for (auto* unit : { &unitA, &unitB })
    {
        unit->prepare (sampleRate);
        unit->monoDetect = false;
        unit->wetGain = 1.0f;
        unit->dryGain = 1.0f;
        unit->setDepth (1.0f);
        unit->setWidth (0.75f);
    }

    unitA.vibratoMode = false;
    unitA.setDelayMs (25.0f);
    unitA.setFeedback (0.25f);
    unitA.setTone (0.55f);

    unitB.vibratoMode = true;
    unitB.setDelayMs (8.0f);
    unitB.setFeedback (0.02f);
    unitB.setTone (0.5f);

    // A 50 ms ramp, 2400 samples at 48 kHz. The gain starts at 1 with nothing to ramp.
    calibration.reset ((int) std::floor (0.05 * sampleRate));
    calibration.setCurrentAndTargetValue (1.0f);

    // reset also jumps the units' settings to their values.
    unitAUsed = unitBUsed = true;
    // Both used flags are set, so clearUnits resets both units.
    reset();
}

void BankPreBlock::reset() noexcept
{
    // Only units flagged as used since their last reset are reset; the flags then clear.
    clearUnits();

    for (auto& filter : eq)
        filter.clear();

    earlyChain.reset();

    for (auto& stage : lateAllpasses)
        stage.restartAll();

    // With active set and used cleared, the first updateUnits that drops a unit only clears its
    // flags, and it does not reset it again.
    unitAActive = unitBActive = true;
    highPassState = { 0.0f, 0.0f };
    lowPassState = { 0.0f, 0.0f };
    dcState = { 0.0f, 0.0f };
}

void BankPreBlock::clearUnits() noexcept
{
    if (unitAUsed)
        unitA.reset();

    if (unitBUsed)
        unitB.reset();

    unitAUsed = unitBUsed = false;
}

void BankPreBlock::setProgramEq (int bankId, double rate) noexcept
{
    // Programs without an EQ get 0 dB bands, the identity.
    static constexpr BankProgramEq flatEq { -1, { 0.0f, 0.0f }, { 0.0f, 0.0f } };
    const auto* programEq = getBankProgramEq (bankId);
    // Without an EQ, postFilter skips the bands entirely; the flat design only keeps the
    // coefficients neutral.
    eqEnabled = programEq != nullptr;
    const auto& bands = eqEnabled ? *programEq : flatEq;
    eq[0].design (bands.first.gainDb, bands.first.frequencyHz, rate);
    eq[1].design (bands.second.gainDb, bands.second.frequencyHz, rate);
}

void BankPreBlock::loadProgram (int bankId, int mode, double rate) noexcept
{
    reset();
    setProgramEq (bankId, rate);
    loudnessRow = getBankLoudnessRow (bankId);
    // -1 forces a recompute on the first call unless the decay is exactly -1.
    loudnessDecayCache = -1.0f;
    loudnessGainCache = 1.0f;
    // The calibration jumps to the program's gain at once, with no ramp.
    calibration.setCurrentAndTargetValue (calibrationGain (bankId, mode, rate));
}

float BankPreBlock::loudnessGain (float decaySeconds) noexcept
{
    if (loudnessRow == nullptr)
        return 1.0f;

    // Exact comparison: the table is read again only when the decay value changes.
    if (decaySeconds == loudnessDecayCache)
        return loudnessGainCache;

    loudnessDecayCache = decaySeconds;
    loudnessGainCache = gainFromDb (bankLoudnessDb (*loudnessRow, decaySeconds));
    return loudnessGainCache;
}

float BankPreBlock::postFilter (int channel, float x, const AlgorithmControls& controls,
                                const OutputControls& out) noexcept
{
    const auto c = (size_t) channel;
    auto& h1 = highPassState[c];
    auto& l1 = lowPassState[c];
    auto& d1 = dcState[c];

    // h1 is a one-pole low-pass of x, and subtracting it gives the high-pass. l1 low-passes that
    // result.
    h1 = out.highPassCoef * h1 + (1.0f - out.highPassCoef) * x;
    float y = x - h1;
    l1 = out.lowPassCoef * l1 + (1.0f - out.lowPassCoef) * y;
    // A slow one-pole (time constant about 1429 samples, about 30 ms at 48 kHz) that is subtracted
    // to block DC.
    d1 = 0.0007f * l1 + 0.9993f * d1;
    y = l1 - d1;

    // Any non-finite value zeroes all three states and silences this sample.
    if (! std::isfinite (y) || ! std::isfinite (h1))
    {
        h1 = l1 = d1 = 0.0f;
        y = 0.0f;
    }

    // The amount is out.drive times shape, held to 0..1. q runs from 1 to 6 (amount 0.5 gives
    // 3.5), and dividing by q keeps small signals at unity gain.
    const float amount = clampFinite (out.drive * controls.shape, 0.0f, 1.0f);

    if (amount > 1.0e-6f)
    {
        const float q = amount * 5.0f + 1.0f;
        y = finiteOr (tanhApprox (y * q) / q, 0.0f);
    }

    y *= out.outputTrim;

    // The two bands run in series in double precision, after the drive and trim.
    if (eqEnabled)
    {
        double u = eq[0].process (channel, (double) y);
        u = eq[1].process (channel, u);
        y = (float) u;
    }

    return y;
}

void BankPreBlock::postFilterBlock (int channel, float* x, int count, const AlgorithmControls& controls,
                                    const OutputControls& out) noexcept
{
    const auto c = (size_t) channel;
    float h1 = highPassState[c], l1 = lowPassState[c], d1 = dcState[c];
    const float highPassCoef = out.highPassCoef, lowPassCoef = out.lowPassCoef, trim = out.outputTrim;

    // The filters without their per-sample check first: a non-finite value stays in a state to the
    // end of the stretch, and y - y is NaN for every non-finite output, so finite states and a finite
    // probe mean no sample needed the check. Otherwise the stretch runs again with the check.
    constexpr int maxLength = AlgorithmOutputBlock::maxLength;
    // count must not exceed maxLength.
    float y[maxLength];
    float h = h1, l = l1, d = d1, probe = 0.0f;

    for (int i = 0; i < count; ++i)
    {
        h = highPassCoef * h + (1.0f - highPassCoef) * x[i];
        l = lowPassCoef * l + (1.0f - lowPassCoef) * (x[i] - h);
        d = 0.0007f * l + 0.9993f * d;
        y[i] = l - d;
        // Any non-finite y turns the probe to NaN for the rest of the loop.
        probe += y[i] - y[i];
    }

    if (std::isfinite (h) && std::isfinite (l) && std::isfinite (d) && std::isfinite (probe))
    {
        // x was left untouched, so in the other branch the rerun starts from the same input and
        // the saved states.
        std::copy (y, y + count, x);
        h1 = h;
        l1 = l;
        d1 = d;
    }
    else
    {
        for (int i = 0; i < count; ++i)
        {
            h1 = highPassCoef * h1 + (1.0f - highPassCoef) * x[i];
            float v = x[i] - h1;
            l1 = lowPassCoef * l1 + (1.0f - lowPassCoef) * v;
            d1 = 0.0007f * l1 + 0.9993f * d1;
            v = l1 - d1;

            if (! std::isfinite (v) || ! std::isfinite (h1))
            {
                h1 = l1 = d1 = 0.0f;
                v = 0.0f;
            }

            x[i] = v;
        }
    }

    // The drive is outside the filters' recursion: sixteen samples at a time, its series in one
    // vector loop.
    const SoftSaturator drive (out.drive, controls.shape);
    constexpr int chunk = 16;
    int i = 0;

    for (; i + chunk <= count; i += chunk)
    {
        float values[chunk];
        std::copy_n (x + i, chunk, values);
        drive.apply (values);
        std::copy_n (values, chunk, x + i);
    }

    for (; i < count; ++i)
        x[i] = drive (x[i]);

    for (int n = 0; n < count; ++n)
        x[n] *= trim;

    // The filter states are stored once per block; the drive and trim have no state.
    highPassState[c] = h1;
    lowPassState[c] = l1;
    dcState[c] = d1;

    if (eqEnabled)
    {
        for (int n = 0; n < count; ++n)
        {
            double u = eq[0].process (channel, (double) x[n]);
            u = eq[1].process (channel, u);
            x[n] = (float) u;
        }
    }
}

bool BankPreBlock::takesLateDiffusion (int algorithmType, int baseId) noexcept
{
    // Types 0, 1, 2, 7, 8 and 9 always, and type 3 except for base ids 45, 48 and 100.
    return algorithmType == 0 || algorithmType == 1 || algorithmType == 2 || algorithmType == 7 || algorithmType == 8
        || algorithmType == 9 || (algorithmType == 3 && baseId != 45 && baseId != 48 && baseId != 100);
}

std::pair<bool, bool> BankPreBlock::updateUnits (float unitBlend, bool modulationUnitsEnabled) noexcept
{
    // A blend of 0 uses only A, 1 uses only B, values between use both, and disabled units use
    // neither.
    const bool useA = modulationUnitsEnabled && unitBlend < 1.0f;
    const bool useB = modulationUnitsEnabled && unitBlend > 0.0f;

    if (useA)
    {
        unitAActive = unitAUsed = true;
    }
    else if (unitAActive)
    {
        // A unit that drops out is reset once, and only if it processed since its last reset.
        if (unitAUsed)
            unitA.reset();

        unitAActive = unitAUsed = false;
    }

    if (useB)
    {
        unitBActive = unitBUsed = true;
    }
    else if (unitBActive)
    {
        if (unitBUsed)
            unitB.reset();

        unitBActive = unitBUsed = false;
    }

    return { useA, useB };
}

inline std::pair<float, float> BankPreBlock::throughUnits (float l, float r, bool useA, bool useB, float blend) noexcept
{
    // A unit that does not run passes the dry pair.
    float aL = l, aR = r, bL = l, bR = r;

    if (useA)
        unitA.processSample (l, r, aL, aR);

    if (useB)
        unitB.processSample (l, r, bL, bR);

    // When only one unit runs, its output stands in for both, so the blend gives that unit alone.
    // With neither, the result is the dry pair. With both, blend 0.25 gives a + 0.25 (b - a).
    if (! useA && useB)
    {
        aL = bL;
        aR = bR;
    }
    else if (! useB && useA)
    {
        bL = aL;
        bR = aR;
    }

    return { aL + (bL - aL) * blend, aR + (bR - aR) * blend };
}

std::pair<float, float> BankPreBlock::process (const AlgorithmOutputs& o, int algorithmType, int baseId,
                                               const AlgorithmControls& controls, const OutputControls& out,
                                               bool modulationUnitsEnabled) noexcept
{
    // Early.
    const float eL = earlyChain.process (0, o.earlyLeft);
    const float eR = earlyChain.process (1, o.earlyRight);

    // Late allpasses, for the types whose late outputs want more density.
    float lL = o.lateLeft, lR = o.lateRight;

    if (takesLateDiffusion (algorithmType, baseId))
    {
        const float decay = controls.decaySeconds;
        float late[2] { lL, lR };
        // Stage 0 takes gain entries 0 and 1, and stage 1 takes entries 2 and 3.
        lateAllpasses[0].process (late, lateAllpassGains, sampleRate, decay);
        lateAllpasses[1].process (late, lateAllpassGains + 2, sampleRate, decay);
        lL = late[0];
        lR = late[1];
    }

    // Modulation units.
    const auto [useA, useB] = updateUnits (out.unitBlend, modulationUnitsEnabled);
    const auto [uL, uR] = throughUnits (lL, lR, useA, useB, out.unitBlend);
    const float mL = uL * out.lateLevel + out.earlyLevel * eL;
    const float mR = uR * out.lateLevel + out.earlyLevel * eR;

    // Each call advances the calibration ramp by one sample.
    const float k = loudnessGain (controls.decaySeconds) * calibration.getNextValue();

    // Type 10 skips the post filter but still gets the loudness and calibration gain.
    if (algorithmType == 10)
        return { mL * k, mR * k };

    // The gain comes after the post filter, so the drive sees the level before calibration.
    return { postFilter (0, mL, controls, out) * k, postFilter (1, mR, controls, out) * k };
}

void BankPreBlock::processBlock (const AlgorithmOutputBlock& o, int count, int algorithmType, int baseId,
                                 const AlgorithmControls& controls, const OutputControls& out,
                                 bool modulationUnitsEnabled, float* outLeft, float* outRight) noexcept
{
    // count must not exceed maxLength.
    constexpr int maxLength = AlgorithmOutputBlock::maxLength;

    // Early.
    float eL[maxLength], eR[maxLength];
    earlyChain.processBlock (0, o.earlyLeft, eL, count);
    earlyChain.processBlock (1, o.earlyRight, eR, count);

    // Late allpasses, for the types whose late outputs want more density.
    float lL[maxLength], lR[maxLength];
    std::copy (o.lateLeft, o.lateLeft + count, lL);
    std::copy (o.lateRight, o.lateRight + count, lR);

    if (takesLateDiffusion (algorithmType, baseId))
    {
        const float decay = controls.decaySeconds;

        // Interleaved as left-right pairs for processRun.
        float late[maxLength][2];

        for (int i = 0; i < count; ++i)
        {
            late[i][0] = lL[i];
            late[i][1] = lR[i];
        }

        // The second stage over the stretch after the first: they share no state.
        lateAllpasses[0].processRun (late, count, lateAllpassGains, sampleRate, decay);
        lateAllpasses[1].processRun (late, count, lateAllpassGains + 2, sampleRate, decay);

        for (int i = 0; i < count; ++i)
        {
            lL[i] = late[i][0];
            lR[i] = late[i][1];
        }
    }

    // Modulation units, then the late and early levels.
    const auto [useA, useB] = updateUnits (out.unitBlend, modulationUnitsEnabled);
    const float blend = out.unitBlend, lateLevel = out.lateLevel, earlyLevel = out.earlyLevel;

    for (int i = 0; i < count; ++i)
    {
        const auto [uL, uR] = throughUnits (lL[i], lR[i], useA, useB, blend);
        outLeft[i] = uL * lateLevel + earlyLevel * eL[i];
        outRight[i] = uR * lateLevel + earlyLevel * eR[i];
    }

    const float loudness = loudnessGain (controls.decaySeconds);

    // Without a ramp, one gain serves the whole block.
    if (! calibration.isSmoothing())
    {
        // A still calibration gives its target on every sample.
        const float k = loudness * calibration.getTargetValue();

        if (algorithmType != 10)
        {
            postFilterBlock (0, outLeft, count, controls, out);
            postFilterBlock (1, outRight, count, controls, out);
        }

        for (int i = 0; i < count; ++i)
        {
            outLeft[i] *= k;
            outRight[i] *= k;
        }

        return;
    }

    float k[maxLength];

    // The gains are drawn before filtering and advance the ramp one sample each, giving the same
    // values as the per-sample path.
    for (int i = 0; i < count; ++i)
        k[i] = loudness * calibration.getNextValue();

    if (algorithmType != 10)
    {
        // Left then right, each channel with its own states.
        postFilterBlock (0, outLeft, count, controls, out);
        postFilterBlock (1, outRight, count, controls, out);
    }

    for (int i = 0; i < count; ++i)
    {
        outLeft[i] *= k[i];
        outRight[i] *= k[i];
    }
}
} // namespace zel
