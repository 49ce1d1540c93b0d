// The delay-type voicing: filters, compander, warmth, phaser, saturation,
// bit and rate reduction and the Quartz shaper, inside the feedback loop; and the crossfade
// between two types when the type changes.

#include "engine/TypeVoicing.h"

#include "dsp/DspMath.h"
#include "dsp/LfoMath.h"
#include "dsp/Saturation.h"

using zel::clamp01;

void zel::TypeVoicing::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    c20 = 1.0f - timeConstantPole (0.02f, (float) juce::jmax (newSampleRate, 1000.0));
    c1 = 1.0f - timeConstantPole (0.001f, (float) juce::jmax (newSampleRate, 1000.0));

    for (auto& state : voicing)
        state.prepare (newSampleRate);

    typeFadeSmoother.reset (newSampleRate, 0.03);
    typeFadeSmoother.setCurrentAndTargetValue (typeFadeSmoother.getTargetValue());
    reset();
}

void zel::TypeVoicing::reset() noexcept
{
    for (auto& state : voicing)
        state.reset();

    activeIndex = 0;
    typeFadeActive = false;
    typeFadeCount = 0;
    lfoPhase = 0.0f;
    controlTickCountdown = 0;
    readLevel = 0.0f;
}

void zel::TypeVoicing::load (int type, bool snapFade) noexcept
{
    delayType = type;
    newDelayType = type;
    typeFadeActive = false;
    typeFadeCount = 0;
    requestedDelayType = -1;

    if (snapFade)
        typeFadeSmoother.setCurrentAndTargetValue (1.0f);

    voicing[(size_t) activeIndex].invalidateCachedControls();
}

void zel::TypeVoicing::requestType (int type) noexcept
{
    requestedDelayType = type;

    if (typeFadeActive && typeFadeCount > 0 && type != newDelayType)
    {
        if (type == delayType)
        {
            typeFadeActive = false;
            typeFadeCount = 0;
            typeFadeSmoother.setCurrentAndTargetValue (1.0f);
        }
        else
        {
            startFade (type);
        }
    }

    if (! typeFadeActive && type != delayType)
        startFade (type);
}

void zel::TypeVoicing::copyLeftPhaserToRight() noexcept
{
    for (auto& v : voicing)
    {
        v.phaserState[1] = v.phaserState[0];
        v.phaserFeedback[1] = v.phaserFeedback[0];
    }
}

zel::VoicedLanes zel::TypeVoicing::voiceReads (VoicingState& state, const DelayTypeTables& tables,
                                               const LoopSample& s) noexcept
{
    const int type = tables.type;
    const auto& constants = *tables.constants;
    float y[2] { s.readL, s.readR };
    voiceChannelPair (state, y, type, *tables.record, constants, s);

    // The loop keeps the level the read had before the voicing, so saturation and EQ don't
    // change how fast the repeats decay.
    const float inPower = s.stereo ? (s.readL * s.readL + s.readR * s.readR) * 0.5f : s.readL * s.readL;
    const float outPower = s.stereo ? (y[0] * y[0] + y[1] * y[1]) * 0.5f : y[0] * y[0];
    state.inputPower += (inPower - state.inputPower) * c20;
    state.outputPower += (outPower - state.outputPower) * c20;
    const float floor = type == quartz ? 0.0625f : 0.5f;
    const float target =
        juce::jlimit (floor, 2.0f, std::sqrt ((state.inputPower + 1.0e-10f) / (state.outputPower + 1.0e-10f)));
    state.loopNormaliser += (target - state.loopNormaliser) * c1;

    const float makeup = ((constants.driveMakeupMax - 1.0f) * clamp01 (s.drive / 100.0f) + 1.0f) * constants.analogTrim;
    return { makeup * y[0], makeup * y[1], state.loopNormaliser * y[0], state.loopNormaliser * y[1] };
}

void zel::TypeVoicing::processRun (const DelayTypeTables& tables, const LoopSample& s, float lfoStep,
                                   const float* readL, const float* readR, bool* ticks, float* wetL, float* wetR,
                                   float* loopL, float* loopR, int n) noexcept
{
    auto& state = voicing[(size_t) activeIndex];
    const int type = tables.type;

    // Local copies: no store of the loop can alias them, so their tests and loads leave the loop.
    const VoicingRecord rec = *tables.record;
    const DelayTypeConstants constants = *tables.constants;
    LoopSample ls = s;
    const bool stereo = s.stereo;
    const float c20Local = c20, c1Local = c1;
    const float floor = type == quartz ? 0.0625f : 0.5f;
    const float makeup = ((constants.driveMakeupMax - 1.0f) * clamp01 (s.drive / 100.0f) + 1.0f) * constants.analogTrim;

    // The read level, the control ticks and the LFO phases of the run.
    std::array<float, WetChainBlock::capacity> level, phase;
    jassert (n <= WetChainBlock::capacity);

    for (int j = 0; j < n; ++j)
    {
        const float x = stereo ? (std::abs (readL[j]) + std::abs (readR[j])) * 0.5f : std::abs (readL[j]);
        readLevel = x > readLevel ? 0.015f * x + 0.985f * readLevel : 0.0008f * x + 0.9992f * readLevel;
        level[(size_t) j] = clamp01 (readLevel);
    }

    for (int j = 0; j < n; ++j)
    {
        ticks[j] = nextControlTick();
        phase[(size_t) j] = advanceLfo (lfoStep);
    }

    for (int j = 0; j < n; ++j)
    {
        const float inL = readL[j], inR = readR[j];
        ls.level = level[(size_t) j];
        ls.tick = ticks[j];
        ls.lfoPhase = phase[(size_t) j];

        float y[2] { inL, inR };
        voiceChannelPair (state, y, type, rec, constants, ls);

        // The loop normaliser, as in voiceReads.
        const float inPower = stereo ? (inL * inL + inR * inR) * 0.5f : inL * inL;
        const float outPower = stereo ? (y[0] * y[0] + y[1] * y[1]) * 0.5f : y[0] * y[0];
        state.inputPower += (inPower - state.inputPower) * c20Local;
        state.outputPower += (outPower - state.outputPower) * c20Local;
        const float target =
            juce::jlimit (floor, 2.0f, std::sqrt ((state.inputPower + 1.0e-10f) / (state.outputPower + 1.0e-10f)));
        state.loopNormaliser += (target - state.loopNormaliser) * c1Local;

        wetL[j] = makeup * y[0];
        wetR[j] = makeup * y[1];
        loopL[j] = state.loopNormaliser * y[0];
        loopR[j] = state.loopNormaliser * y[1];
    }
}

[[gnu::always_inline]] inline void zel::TypeVoicing::voiceChannelPair (VoicingState& state, float (&x)[2], int type,
                                                                       const VoicingRecord& rec,
                                                                       const DelayTypeConstants& constants,
                                                                       const LoopSample& s) noexcept
{
    const float companderAmount = constants.companderAmount;
    const float biasAmount = constants.biasAmount;
    const float rate = s.sampleRate;
    const bool rational = s.rational;
    const auto sat = [rational] (float u) { return zel::saturate (u, rational); };

    // Terms that follow the type, Drive, overdrive and Tone, worked out again only when they move.
    auto& t = state.slowTerms;

    if (t.type != type || t.drive != s.drive || t.over != s.over || t.tone != s.tone)
    {
        t.type = type;
        t.drive = s.drive;
        t.over = s.over;
        t.tone = s.tone;
        t.tone01 = clamp01 (s.tone / 100.0f);

        const float drv = type == zel::quartz ? 0.0f : clamp01 (s.drive / 100.0f);
        t.sd = std::sqrt (drv);
        t.odrv = s.over * constants.driveByOverdrive;
        t.warmth = constants.warmthByOverdrive * s.over;
        t.bellBoost = constants.bellByOverdrive * s.over;
        t.bellHz = rec.bellHz > 0.0f ? rec.bellHz : constants.defaultBellHz;
        t.bellQ = juce::jlimit (0.35f, 2.6f, rec.bellQ + 0.95f * t.bellBoost);
        t.levelSaturationTerm = 0.35f * constants.saturationByLevel;
        t.levelMixTerm = 0.28f * constants.saturationByLevel;
        t.saturationBase = clamp01 (rec.saturationBase);
        t.driveAmountTerm = 1.25f * t.sd;
        t.overAmountTerm = 0.46f * t.odrv;
        t.driveMixTerm = 0.65f * t.sd;
        t.overMixTerm = 0.52f * t.odrv;
        t.driveGainTerm = 4.0f * t.sd;
        t.overGainTerm = 3.5f * t.odrv;
        t.biasTerm = biasAmount * 0.035f;
        t.ceiling = 1.5f + 1.7f * s.over;
    }

    // Controls, once for both channels.
    VoicingControls c;
    c.tone01 = t.tone01;
    c.level01 = clamp01 (2.4f * s.level);

    const float feed = clamp01 (0.75f * c.level01 + 0.25f * s.fbGain);
    const float amountA =
        clamp01 (t.levelSaturationTerm * feed + t.saturationBase + t.driveAmountTerm + t.overAmountTerm);
    c.saturationMix = clamp01 (t.levelMixTerm * feed + rec.saturationMixBase + t.driveMixTerm + t.overMixTerm);
    c.warmth = t.warmth;
    c.bellBoost = t.bellBoost;
    c.saturationDrive = 8.0f * amountA + 1.0f + t.driveGainTerm + t.overGainTerm;
    c.bias = biasAmount > 0.0001f ? t.biasTerm * (c.level01 + 0.4f) : 0.0f;

    if (c.saturationMix > 0.0001f && type != zel::loFi)
    {
        if (c.bias == 0.0f)
        {
            if (c.saturationDrive != t.normDrive)
            {
                t.normDrive = c.saturationDrive;
                t.norm = juce::jmax (std::pow (c.saturationDrive, 0.85f), 1.0f);
            }

            c.saturationNorm = t.norm;
        }
        else
        {
            c.biasOffset = sat (c.bias * c.saturationDrive);
            c.biasScale = 1.0f / juce::jmax ((1.0f - c.biasOffset * c.biasOffset) * c.saturationDrive, 0.05f);
        }
    }

    for (auto& v : x)
        v = zel::finiteOr (v, 0.0f);

    // Filter cut-offs move only on control ticks, so they are only worked out then.
    if (s.tick)
    {
        const float delayMs = type == zel::slap ? juce::jlimit (30.0f, 250.0f, s.delayMs) : s.delayMs;
        const float delay01 = clamp01 (delayMs / 2000.0f);
        const float darken =
            juce::jlimit (0.14f, 1.0f,
                          1.0f
                              - 0.44f
                                  * (constants.darkenByOverdrive * s.over * (0.45f + 0.55f * c.level01)
                                     + constants.darkenByLevel * clamp01 (0.35f * s.fbGain + 0.65f * c.level01))
                              - 0.5f * constants.darkenByDelay * delay01);

        c.highPassHz = juce::jlimit (10.0f, 0.45f * rate, rec.highPassHz);
        c.lowPassHz = juce::jlimit (
            250.0f, 0.45f * rate, (rec.lowPassDarkHz + (rec.lowPassBrightHz - rec.lowPassDarkHz) * c.tone01) * darken);

        if (std::abs (c.highPassHz - state.cachedHighPassHz) > 0.5f)
        {
            state.highPass.setCutoffFrequency (c.highPassHz);
            state.cachedHighPassHz = c.highPassHz;
        }

        if (std::abs (c.lowPassHz - state.cachedLowPassHz) > 0.5f)
        {
            state.lowPass.setCutoffFrequency (c.lowPassHz);
            state.cachedLowPassHz = c.lowPassHz;
        }
    }

    state.highPass.processPair (x[0], x[1]);
    state.lowPass.processPair (x[0], x[1]);

    for (auto& v : x)
        v = zel::finiteOr (v, 0.0f);

    // Presence bell.
    {
        const float f = t.bellHz;
        const float db = rec.bellDb + c.bellBoost * (2.2f + 3.4f * c.level01);
        const float q = t.bellQ;

        if (f > 0.0f && std::abs (db) > 0.01f)
        {
            if (s.tick
                && (std::abs (f - state.cachedBellHz) > 0.5f || std::abs (db - state.cachedBellDb) > 0.05f
                    || std::abs (q - state.cachedBellQ) > 0.001f))
            {
                *state.presence.coefficients = juce::dsp::IIR::ArrayCoefficients<float>::makePeakFilter (
                    (double) rate, juce::jlimit (20.0f, 0.45f * rate, f), q, zel::gainFromDb (db));
                state.cachedBellHz = f;
                state.cachedBellDb = db;
                state.cachedBellQ = q;
            }

            zel::processBiquadPair (state.presence, x[0], x[1]);
        }
    }

    // Air shelf.
    if (rec.shelfHz > 0.0f && std::abs (rec.shelfDb) > 0.01f)
    {
        if (s.tick
            && (std::abs (rec.shelfHz - state.cachedShelfHz) > 0.5f
                || std::abs (rec.shelfDb - state.cachedShelfDb) > 0.05f
                || std::abs (rec.shelfQ - state.cachedShelfQ) > 0.001f))
        {
            *state.air.coefficients = juce::dsp::IIR::ArrayCoefficients<float>::makeHighShelf (
                (double) rate, juce::jlimit (20.0f, 0.45f * rate, rec.shelfHz), juce::jmax (rec.shelfQ, 0.1f),
                zel::gainFromDb (rec.shelfDb));
            state.cachedShelfHz = rec.shelfHz;
            state.cachedShelfDb = rec.shelfDb;
            state.cachedShelfQ = rec.shelfQ;
        }

        zel::processBiquadPair (state.air, x[0], x[1]);
    }

    // Compander: a soft downward expansion of very quiet signals.
    if (companderAmount > 0.0001f)
    {
        const float k = 1.65f + 0.55f * c.level01;

        for (auto& v : x)
        {
            float y = 0.88f * sat (k * v) / k + 0.12f * v;
            const float m = clamp01 ((std::abs (y) - 0.0015f) / 0.018f);
            y *= 0.72f + 0.28f * m;
            v += (y - v) * companderAmount;
        }
    }

    // Warmth, only while the feedback is above unity.
    if (c.warmth > 0.0001f)
    {
        const float k = 1.25f + 3.1f * c.warmth;
        const float norm = juce::jmax (sat (k), 0.25f);
        const float mix = juce::jlimit (0.0f, 0.78f, 0.24f + 0.54f * c.warmth);
        const float gain = 1.0f + c.warmth * (0.12f - 0.2f * c.level01);

        for (auto& v : x)
        {
            const float y = sat (k * v) / norm;
            v = gain * (v + (y - v) * mix);
        }
    }

    // Phaser: six all-pass sections, the right channel's sweep in anti-phase.
    if (rec.phasey)
    {
        const float dp = type == zel::phasey ? clamp01 (1.15f * s.depth + 0.08f) : s.depth;

        for (size_t ch = 0; ch < 2; ++ch)
        {
            const float a = 0.18f
                + 0.54f
                    * (0.5f
                       + 0.5f * zel::sinOfRadians (s.lfoPhase + (ch == 1 ? juce::MathConstants<float>::pi : 0.0f)));
            float u = x[ch] + state.phaserFeedback[ch] * (0.1f + 0.32f * dp);

            for (auto& section : state.phaserState[ch])
            {
                const float y = section - a * u;
                section = u + a * y;
                u = y;
            }

            state.phaserFeedback[ch] = 0.45f * juce::jlimit (-1.0f, 1.0f, u);
            x[ch] += (0.35f + 0.5f * dp) * (u - x[ch]);
        }
    }

    // Saturation.
    if (c.saturationMix > 0.0001f)
    {
        for (auto& v : x)
        {
            float y;

            if (type == zel::loFi)
            {
                // A fresh random bias per sample.
                const float n = (2.0f * juce::jmin (random.nextFloat(), 0.99999988f) - 1.0f) * 0.02f;
                y = n == 0.0f ? sat (c.saturationDrive * v) / juce::jmax (std::pow (c.saturationDrive, 0.85f), 1.0f)
                              : zel::biasedSaturate (v, c.saturationDrive, n, 1.0f, rational);
            }
            else
            {
                y = c.bias == 0.0f ? sat (c.saturationDrive * v) / c.saturationNorm
                                   : (sat ((c.bias + v) * c.saturationDrive) - c.biasOffset) * c.biasScale;
            }

            v += (y - v) * c.saturationMix;
        }
    }

    if (rec.bits < 23.5f)
        for (auto& v : x)
            v = zel::quantise (v, rec.bits);

    // Sample hold: Lo-Fi takes a new sample every 8 samples at Tone 0, every 2 at Tone 100.
    if (rec.holdFactor > 1.5f)
    {
        const float hf = rec.holdFactor + (1.0f - rec.holdFactor) * c.tone01;
        const int n = (int) hf + 1;

        for (size_t ch = 0; ch < 2; ++ch)
        {
            if (++state.holdCounter[ch] >= n)
            {
                state.holdCounter[ch] = 0;
                state.heldSample[ch] = zel::quantise (x[ch], rec.bits);
            }

            x[ch] = state.heldSample[ch];
        }
    }

    if (type == zel::quartz)
        for (int ch = 0; ch < 2; ++ch)
            x[ch] = quartzShape (state, ch, x[ch], s.drive / 100.0f);

    const float limit = t.ceiling;

    for (auto& v : x)
    {
        if (std::abs (v) > limit)
            v = sat (v / limit) * limit;

        v = juce::jlimit (-3.2f, 3.2f, zel::finiteOr (v, 0.0f));
    }
}

float zel::TypeVoicing::quartzShape (VoicingState& state, int channel, float x, float amount) noexcept
{
    double* st = state.biquadStates.data() + 8 * juce::jlimit (0, 1, channel);

    const double e = std::isfinite (x) ? juce::jlimit (-8.0, 8.0, (double) x) : 0.0;

    // A sine fold whose frequency and blend grow with Drive.
    const double f = (juce::jlimit (0.0, 1.0, (double) amount) + 0.2) * 0.7;
    const double g = 63.0 * f * f + 1.0;
    const double h = e + (zel::sinOfWideRadians (g * e) / std::sqrt (g) - e) * 0.95 * f;

    const auto& p1 = state.peaking1;
    const auto& p2 = state.peaking2;
    const double m = p1[0] * h + st[0];
    st[0] = p1[1] * h - p1[3] * m + st[1];
    st[1] = p1[2] * h - p1[4] * m;
    const double o = p2[0] * m + st[2];
    st[2] = p2[1] * m - p2[3] * o + st[3];
    st[3] = p2[2] * m - p2[4] * o;

    const double v = state.highPassPole * st[5] + (o - st[4]);
    st[4] = o;
    st[5] = v;

    st[6] += (v - st[6]) * state.lowPassCoefficient;
    st[7] += (st[6] - st[7]) * state.lowPassCoefficient;

    // Keep the recirculating states clean of poison.
    for (int i = 0; i < 8; ++i)
        if (! std::isfinite (st[i]))
            st[i] = 0.0;

    return (float) juce::jlimit (-3.2, 3.2, st[7]);
}

void zel::TypeVoicing::startFade (int type) noexcept
{
    newDelayType = type;

    // The incoming state starts from silence.
    voicing[(size_t) (1 - activeIndex)].reset();

    typeFadeActive = true;
    const double warmUpSeconds = type == diffused ? 0.15 : 0.03;
    typeFadeCount = juce::jmax (1, (int) std::ceil (warmUpSeconds * sampleRate));
    typeFadeSmoother.setCurrentAndTargetValue (0.0f);
}

bool zel::TypeVoicing::advanceFade() noexcept
{
    if (! typeFadeActive)
        return false;

    // Warming: the incoming type runs unheard, then the 30 ms fade starts.
    if (typeFadeCount > 0)
    {
        if (--typeFadeCount == 0)
            typeFadeSmoother.setTargetValue (1.0f);

        return false;
    }

    if (typeFadeSmoother.isSmoothing())
        return false;

    activeIndex = 1 - activeIndex;
    delayType = newDelayType;
    typeFadeActive = false;

    if (requestedDelayType >= 0 && requestedDelayType != delayType)
        startFade (requestedDelayType);

    return true;
}
