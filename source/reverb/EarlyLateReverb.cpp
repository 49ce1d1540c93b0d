/*
 * Turns each stereo input sample into a reverb output through early taps, a pattern section, a
 * four-line loop, diffusion stages, two buses, chains feeding late lines, a swirl and resonators,
 * then mixes them with bloom, lift, duck and output filters. prepare sizes every delay line,
 * derives sample-rate-dependent coefficients, applies the program and calls reset, so it must run
 * before processing; until then processSample returns silence. Parameters are sanitised, stored
 * and, once prepared, turned into control targets that ramp once per sample; advanceControls steps
 * them and currentMixGains caches the gains derived from them for each step. processBlock steps
 * sample by sample while anything ramps or crossfades, then sends settled stretches through
 * earlyRun and processRun, which share the front and back halves with the single-sample path.
 */
#include "reverb/EarlyLateReverb.h"

#include "dsp/DspMath.h"
#include "reverb/EarlyLateTables.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace zel
{
namespace
{

/** Ramp length in seconds of each control, by control index. */
float rampSecondsOf (int index) noexcept
{
    using R = EarlyLateReverb;

    // Controls are grouped by index order: everything up to the end of the eight late lengths
    // ramps over 0.18 s, and the rest below the pre-delay over 0.08 s; at 48 kHz those are 8640
    // and 3840 samples.
    if (index < R::lateLengthIndex + 8)
        return 0.18f;
    if (index < R::preDelayIndex)
        return 0.08f;

    // Named controls from the pre-delay on take their own times here; an index with no case falls
    // through to the range checks below.
    switch (index)
    {
        case R::preDelayIndex:
        case R::diffusionIndex:
            return 0.05f;
        case R::directWeightIndex:
        case R::busAToOutputIndex:
        case R::earlyDensityIndex:
            return 0.1f;
        case R::lateSpreadIndex:
            return 0.16f;
        case R::earlyLevelIndex:
        case R::lateLevelIndex:
            return 0.03f;
        case R::dryIndex:
        case R::wetIndex:
            return 0.02f;
        case R::modRateIndex:
        case R::outputLevelIndex:
        case R::bloomAmountIndex:
        case R::bloomAttackIndex:
        case R::bloomReleaseIndex:
        case R::crossoverCoefIndex:
        case R::dampingCoefIndex:
        case R::highPassCoefIndex:
        case R::lowPassCoefIndex:
            return 0.08f;
        case R::modDepthMsIndex:
        case R::lateDriveIndex:
        case R::programEarlyGainIndex:
        case R::programLateGainIndex:
        case R::swirlHighPassCoefIndex:
        case R::swirlLowPassCoefIndex:
        case R::duckDepthIndex:
        case R::duckRecoveryIndex:
            return 0.1f;
        case R::lateInputGainIndex:
            return 0.06f;
        case R::swirlFeedbackIndex:
        case R::swirlModDepthIndex:
            return 0.14f;
        default:
            break;
    }

    // The remaining groups are told apart only by where each starts, so these checks hold only
    // while the groups keep this index order.
    if (index < R::earlyTapTimeIndex)
        return 0.12f; // the sends, buses, spreads, blend, rotation and the other swirl controls
    if (index < R::loopLengthIndex)
        return 0.12f;
    if (index < R::loopGainIndex)
        return 0.18f;
    if (index < R::swirlTapTimeIndex)
        return 0.14f;
    if (index < R::swirlTapGainLeftIndex)
        return 0.18f;
    return 0.1f; // swirl tap gains and the resonator coefficients
}

// Rounds up so a nonzero time never gives zero samples: 48000 Hz × 0.0001 s is 4.8, stored as 5; a
// negative product is clamped to 0.
int samplesOf (double fs, double seconds) noexcept
{
    return std::max ((int) std::ceil (fs * seconds), 0);
}

} // namespace

//==============================================================================
EarlyLateReverb::EarlyLateReverb() = default;

// Maps size percent to a scale factor in three joined pieces: linear from 0.35 at 10 % to 0.68 at
// 25 %, a smoothstep up to 1.0 at 100 %, and another up to 1.55 at 200 %. Input outside 10 to 200
// is clamped, and a non-finite input is read as 100, giving 1.0.
float EarlyLateReverb::sizeFactorOf (float sizePercent) noexcept
{
    const float s = std::isfinite (sizePercent) ? std::clamp (sizePercent, 10.0f, 200.0f) : 100.0f;

    if (s < 25.0f)
        return (s - 10.0f) / 15.0f * 0.33f + 0.35f;

    if (s <= 100.0f)
    {
        // At 62.5 %, w is 0.5, the smoothstep gives 0.5, and the factor is 0.5 × 0.32 + 0.68 =
        // 0.84.
        const float w = (s - 25.0f) / 75.0f;
        return w * w * (3.0f - 2.0f * w) * 0.32f + 0.68f;
    }

    // At 150 %, w is 0.5 and the factor is 0.5 × 0.55 + 1 = 1.275.
    const float w = (s - 100.0f) / 100.0f;
    return w * w * (3.0f - 2.0f * w) * 0.55f + 1.0f;
}

// Returns a copy with every field forced into range: an out-of-range program or mode becomes 0,
// and a non-finite float takes the value of a default ReverbParameters, except mix, which falls
// back to 1.
ReverbParameters EarlyLateReverb::sanitiseParameters (const ReverbParameters& p) noexcept
{
    const ReverbParameters d;
    ReverbParameters s = p;
    // Replaces a non-finite value with the fallback first, then clamps, so the fallback is clamped
    // too.
    const auto slot = [] (float v, float lo, float hi, float fallback)
    { return std::clamp (std::isfinite (v) ? v : fallback, lo, hi); };

    s.programIndex = p.programIndex >= 0 && p.programIndex < earlylate::numPrograms ? p.programIndex : 0;
    s.mode = p.mode >= 0 && p.mode <= 2 ? p.mode : 0;
    s.mix = slot (p.mix, 0.0f, 1.0f, 1.0f);
    s.decaySeconds = slot (p.decaySeconds, 0.2f, 30.0f, d.decaySeconds);
    s.preDelayMs = slot (p.preDelayMs, 0.0f, 250.0f, d.preDelayMs);
    s.crossoverHz = slot (p.crossoverHz, 80.0f, 2000.0f, d.crossoverHz);
    // Uses the already sanitised crossover, so damping stays at least 1.25 times it: a 2000 Hz
    // crossover lifts any damping below 2500 Hz to 2500 Hz.
    s.dampingHz = std::max (slot (p.dampingHz, 1000.0f, 20000.0f, d.dampingHz), 1.25f * s.crossoverHz);
    s.highDecayDb = slot (p.highDecayDb, -36.0f, 0.0f, d.highDecayDb);
    s.bassMultiplier = slot (p.bassMultiplier, 0.1f, 3.0f, d.bassMultiplier);
    s.sizePercent = slot (p.sizePercent, 10.0f, 200.0f, d.sizePercent);
    s.diffusionPercent = slot (p.diffusionPercent, 0.0f, 100.0f, d.diffusionPercent);
    s.earlyPercent = slot (p.earlyPercent, 0.0f, 100.0f, d.earlyPercent);
    s.latePercent = slot (p.latePercent, 0.0f, 100.0f, d.latePercent);
    s.modRateHz = slot (p.modRateHz, 0.03f, 10.0f, d.modRateHz);
    s.modDepthPercent = slot (p.modDepthPercent, 0.0f, 100.0f, d.modDepthPercent);
    s.highPassHz = slot (p.highPassHz, 10.0f, 1000.0f, d.highPassHz);
    // Keeps the low-pass at least an octave above the high-pass: a 900 Hz high-pass raises a 1000
    // Hz low-pass to 1800 Hz.
    s.lowPassHz = std::max (slot (p.lowPassHz, 1000.0f, 22000.0f, d.lowPassHz), 2.0f * s.highPassHz);
    s.shapePercent = slot (p.shapePercent, 0.0f, 100.0f, d.shapePercent);
    return s;
}

// Sanitising here lets setSanitisedParameters store the set as it is.
void EarlyLateReverb::setParameters (const ReverbParameters& newParams) noexcept
{
    setSanitisedParameters (sanitiseParameters (newParams));
}

void EarlyLateReverb::setSanitisedParameters (const ReverbParameters& newParams) noexcept
{
    params = newParams;
    mixGainsCheckedAt = notChecked; // controls may be set at once, without a step

    // Before prepare nothing is applied; prepare sanitises the stored set again and applies it
    // then.
    if (prepared)
        applyProgram (false);
}

//==============================================================================
void EarlyLateReverb::prepare (double newSampleRate, int newMaxBlockSize)
{
    // Non-finite rates fall back to 44100 and others are held to 1 to 768000 Hz, so every
    // time-to-sample product below stays finite and positive.
    sampleRate = std::isfinite (newSampleRate) ? std::clamp (newSampleRate, 1.0, 768000.0) : 44100.0;
    maxBlockSize = std::clamp (newMaxBlockSize, 1, 1048576);
    const double fs = sampleRate;
    mixGainsCheckedAt = notChecked;

    // One-pole coefficients of the form exp(-1 / (time × fs)); the max keeps the divisor at least
    // one sample. At 48 kHz the attack time is 72 samples, giving about 0.986.
    attackCoef = (float) std::exp (-1.0 / std::max (0.0015 * fs, 1.0));
    releaseCoef = (float) std::exp (-1.0 / std::max (0.035 * fs, 1.0));
    slowCoef = (float) std::exp (-1.0 / std::max ((double) 0.12f * fs, 1.0));
    // Hold and spacing are at least one sample even at very low rates; at 48 kHz they are 2160 and
    // 3600 samples.
    triggerHold = std::max (1, (int) std::floor (0.045 * fs));
    patternSpacing = std::max (1, (int) std::floor (0.075 * fs));
    // Smoothing pole for a 1400 Hz cutoff, lowered to 0.45 × fs at low rates, so the cutoff always
    // stays below half the sample rate.
    swirlSmoothCoef = (float) std::exp (-6.283185307179586 * std::min (1400.0, 0.45 * fs) / fs);

    // Cross-feed delays of 7.1 ms and 9.3 ms in samples; at 48 kHz, 340.8 and 446.4.
    crossFeedLeftSamples = 0.0071f * (float) fs;
    crossFeedRightSamples = 0.0093f * (float) fs;

    // Small per-tap offsets in milliseconds, turned into samples; at 48 kHz the 0.19 ms entry is
    // 9.12 samples.
    constexpr float tapOffsetsMs[8] { -0.08f, 0.11f, -0.15f, 0.19f, 0.13f, -0.1f, 0.17f, -0.14f };
    for (int i = 0; i < 8; ++i)
        earlyTapOffsets[i] = tapOffsetsMs[i] * 0.001f * (float) fs;

    // Three tap times per channel for bus A's output taps and for the late output taps; the second
    // row's times differ from the first's.
    constexpr float shortMs[2][3] { { 0.7f, 2.3f, 5.1f }, { 1.1f, 3.1f, 6.7f } };
    constexpr float longMs[2][3] { { 2.9f, 7.1f, 13.7f }, { 4.1f, 9.7f, 17.3f } };
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < 3; ++j)
        {
            busATapSamples[c][j] = shortMs[c][j] * 0.001f * (float) fs;
            lateTapSamples[c][j] = longMs[c][j] * 0.001f * (float) fs;
        }

    // Line length in samples: the rounded-up time plus a margin, never under 16. At 48 kHz, size
    // (0.5, 16) is 24016.
    const auto size = [fs] (double seconds, int extra) { return std::max (samplesOf (fs, seconds) + extra, 16); };

    // Pre-delay lines hold half a second, twice the 250 ms ceiling that sanitiseParameters allows.
    for (auto& l : preDelayLines)
        l.resize (size (0.5, 16));
    for (auto& l : crossFeedLines)
        l.resize (size (0.06, 16));
    for (auto& l : earlyTapLines)
        l.resize (size (0.42, 16));
    for (auto& u : patternUnits)
        u.prepare (fs, size (0.08, 16));
    for (auto& l : loopLines)
        l.resize (size (0.22, 16));
    for (auto& set : chainSets)
    {
        set.chain1.resize (size (0.06, 16));
        set.chain2.resize (size (0.06, 16));
    }
    for (int c = 0; c < 2; ++c)
    {
        shortTapLines[c].resize (size (0.015, 16));
        longTapLines[c].resize (size (0.03, 16));
        // Taps are placed on the lines just resized, with the tap times computed above.
        busATaps[c].place (shortTapLines[c], busATapSamples[c]);
        lateTaps[c].place (longTapLines[c], lateTapSamples[c]);
    }
    for (auto& stage : diffusionLines)
        stage.resize (size (0.12, 16));
    lateLines.resize (size (0.65, 24));
    for (auto& l : swirlLines)
        l.resize (size (3.2, 24));

    // Each control's ramp length is its rampSecondsOf time in samples, floored; the 0.18 s group
    // gets 7938 samples at 44.1 kHz.
    for (int i = 0; i < numControls; ++i)
    {
        auto& c = controls[(std::size_t) i];
        c.length = (int) std::floor (fs * (double) rampSecondsOf (i));
        c.setNow (0.0f);
    }

    // Fades of 50 ms and 80 ms switch the pattern section and the loop in and out.
    patternFade.length = (int) std::floor (fs * 0.05);
    loopFade.length = (int) std::floor (fs * 0.08);
    patternFade.setNow (0.0f);
    loopFade.setNow (0.0f);

    setupLfos();

    // Marks the engine prepared before applying the program, so later setSanitisedParameters calls
    // apply at once; the stored set is sanitised again to cover one stored through
    // setSanitisedParameters.
    prepared = true;
    params = sanitiseParameters (params);
    applyProgram (true);
    // reset comes last: it jumps every control to the target applyProgram just set, and decides
    // swirlActive and resonatorsActive from those targets.
    reset();
}

void EarlyLateReverb::setupLfos() noexcept
{
    constexpr float ratioA[8] { 0.73f, 0.89f, 1.0f, 1.17f, 1.31f, 1.47f, 1.63f, 1.83f };
    constexpr float ratioB[8] { 0.29f, 0.37f, 0.43f, 0.53f, 0.61f, 0.71f, 0.79f, 0.97f };

    for (int i = 0; i < 8; ++i)
    {
        // Seeds come from the index with 32-bit wraparound; the one n whose XOR with the constant
        // would be zero gets a fixed seed instead, so no LFO has a zero seed.
        const std::uint32_t n = (std::uint32_t) i * (std::uint32_t) -2048144789;
        const std::uint32_t seed = n == 0x9E3779B9u ? 0x12345678u : (n ^ 0x9E3779B9u);
        // Phases are spread evenly, i / 8 of a full turn apart, each LFO with its own pair of rate
        // ratios.
        lateLfos.setup (i, sampleRate, 6.2831853f * (float) i / 8.0f, ratioA[i], ratioB[i], seed);
    }

    swirlLfo.setup (sampleRate, 0.371f, 0.43f, 0.17f, 1831565813u);
}

// Silences all state without reallocating and leaves the engine as if settled: sections and fades
// match what is wanted, every switch is finished and every control sits on its target.
void EarlyLateReverb::reset() noexcept
{
    mixGainsCheckedAt = notChecked;

    // Lines: O(1) each; reads never reach behind what was written since.
    for (auto* group : { preDelayLines, crossFeedLines, earlyTapLines, swirlLines })
        for (int i = 0; i < 2; ++i)
            group[i].clear();
    for (auto& l : loopLines)
        l.clear();
    for (int c = 0; c < 2; ++c)
    {
        shortTapLines[c].clear();
        longTapLines[c].clear();
        // Tap readers drop anything read ahead, since the lines under them were just cleared.
        busATaps[c].forgetAhead();
        lateTaps[c].forgetAhead();
    }
    for (auto& stage : diffusionLines)
        stage.clear();
    lateLines.clear();

    clearPatternSection();
    // Sections start in their wanted state with fades already at the end, so a reset never fades a
    // section in.
    patternActive = patternWanted;
    patternFade.setNow (patternActive ? 1.0f : 0.0f);

    loopActive = loopFeeding = loopWanted;
    loopFade.setNow (loopActive ? 1.0f : 0.0f);
    std::fill (std::begin (loopDamping), std::end (loopDamping), 0.0f);
    loopQuiet = loopRun = 0;

    // Both chain sets are built from the same current chains, so whichever is active matches and
    // no chain change is pending.
    buildChainSet (chainSets[0], currentChains);
    buildChainSet (chainSets[1], currentChains);
    activeChainSet = 0;
    chainPhase = 0;
    chainPending = false;
    chainPosition = 1.0f;
    chainCountdown = 0;

    for (auto* s : { &preDelaySwitches[0], &preDelaySwitches[1] })
        s->finish();
    for (auto& stage : diffusionSwitches)
        for (auto& s : stage)
            s.finish();
    for (auto& s : lateSwitches)
        s.finish();
    for (auto& s : loopSwitches)
        s.finish();
    for (int i = 0; i < 8; ++i)
        for (int c = 0; c < 2; ++c)
        {
            earlyTapSwitches[i][c].finish();
            swirlTapSwitches[i][c].finish();
        }

    // The late switches' filter states are zeroed after finish.
    for (auto& s : lateSwitches)
        s.stateA = s.stateB = 0.0;
    std::fill (std::begin (lateStates), std::end (lateStates), 0.0f);

    for (auto& c : controls)
        c.setNow (c.target);
    controlsMoving = true; // one pass on the next sample copies the settled values where they are read
    switchesMoving = true; // the next sample finds them all settled

    weightsValid = false;
    // Each read-ahead position is set to its buffer length, the state of a buffer that has been
    // read through.
    tapReads.aheadPosition = TapReads::aheadLength;
    loopReads.aheadPosition = LoopReads::aheadLength;
    for (auto& stage : diffusionReads)
        stage.aheadPosition = StageReads::aheadLength;
    std::fill (std::begin (lateLow), std::end (lateLow), 0.0f);
    std::fill (std::begin (lateMid), std::end (lateMid), 0.0f);
    std::fill (std::begin (swirlHigh), std::end (swirlHigh), 0.0f);
    std::fill (std::begin (swirlBand), std::end (swirlBand), 0.0f);
    std::fill (std::begin (swirlSmooth), std::end (swirlSmooth), 0.0f);

    for (int j = 0; j < 4; ++j)
        for (int c = 0; c < 2; ++c)
            resonatorY1[j][c] = resonatorY2[j][c] = 0.0f;

    bloomDetector = {};
    duckDetector = {};
    bloomValue = 0.0f;
    bloomCount = 0;
    bloomAttacking = false;
    bloomOutput = 1.0f;
    duckState = 1.0f;

    for (auto& f : filterStates)
        std::fill (std::begin (f), std::end (f), 0.0f);

    swirlQuiet = resonatorQuiet = 0;
    // The swirl and resonators start active only when their targets exceed 1e-5; with both swirl
    // levels at 0 the swirl starts off.
    swirlActive = controls[swirlOutputIndex].target > 1.0e-5f || controls[swirlFeedbackIndex].target > 1.0e-5f;
    resonatorsActive = controls[resonatorLevelIndex].target > 1.0e-5f;

    // LFOs are set up again, so a reset also restarts their phases and seeds.
    setupLfos();
}

// Takes one ramp step on every control, bumps controlSteps so currentMixGains rebuilds, and clears
// controlsMoving once no control has steps left.
void EarlyLateReverb::advanceControls() noexcept
{
    bool moving = false;
    ++controlSteps;

    for (auto& c : controls)
    {
        c.next();
        moving = moving || c.remaining > 0;
    }

    controlsMoving = moving;

    // Copies the per-line groups into plain arrays read by the late and swirl stages; this runs on
    // every step, including the first one after reset, which is how settled values reach them.
    for (int i = 0; i < 8; ++i)
    {
        lateLengths[i] = value (lateLengthIndex + i);
        lateGains[0][i] = value (lateGainLowIndex + i);
        lateGains[1][i] = value (lateGainMidIndex + i);
        lateGains[2][i] = value (lateGainHighIndex + i);
        swirlTapTimes[i] = value (swirlTapTimeIndex + i);
        swirlTapGains[0][i] = value (swirlTapGainLeftIndex + i);
        swirlTapGains[1][i] = value (swirlTapGainRightIndex + i);
    }
}

// Reports whether any delay switch is still crossfading; processSample asks each sample until it
// returns false.
bool EarlyLateReverb::anySwitchCrossfading() const noexcept
{
    bool any = preDelaySwitches[0].crossfading || preDelaySwitches[1].crossfading;

    for (const auto& stage : diffusionSwitches)
        for (const auto& s : stage)
            any = any || s.crossfading;
    for (const auto& s : lateSwitches)
        any = any || s.crossfading;
    for (const auto& s : loopSwitches)
        any = any || s.crossfading;
    for (int i = 0; i < 8; ++i)
        for (int c = 0; c < 2; ++c)
            any = any || earlyTapSwitches[i][c].crossfading || swirlTapSwitches[i][c].crossfading;

    return any;
}

//==============================================================================
[[gnu::always_inline]] inline const EarlyLateReverb::MixGains& EarlyLateReverb::currentMixGains() noexcept
{
    // Gains are rebuilt at most once per control step; setting mixGainsCheckedAt to notChecked
    // forces the next call to rebuild them.
    if (mixGainsCheckedAt == controlSteps)
        return mixGains;

    auto& m = mixGains;
    const float n = smoothstep (value (diffusionIndex));
    m.n = n;

    const float loopSend = value (loopSendIndex);
    // loopGain is 1 / sqrt(1 + send²): a send of 1 gives about 0.707, a send of 0 gives 1.
    const float r = 1.0f + loopSend * loopSend;
    m.loopGain = r > 1.0f ? 1.0f / std::sqrt (r) : 1.0f;
    m.u = inverseNormGain (1.0f, value (diffusionSendIndex), value (loopToDiffusionIndex));
    m.ga = inverseNormGain (value (patternToBusAIndex), value (loopToBusAIndex), value (diffusionToBusAIndex));
    m.gb = inverseNormGain (value (loopToBusBIndex), value (diffusionToBusBIndex), 0.0f);

    const float e = value (earlyLevelIndex), w = value (programEarlyGainIndex);
    // The three early gains shift with diffusion n: at n = 0 they are 0.18, 0.58 and 0.3 times
    // e·w; at n = 1 the first falls to 0.081, the third to 0.165, and the second becomes 0.58
    // times the bus A output control.
    m.s1 = (1.0f - 0.55f * n) * e * 0.18f * w;
    m.s2 = e * ((value (busAToOutputIndex) - 1.0f) * n + 1.0f) * w * 0.58f;
    m.s3 = (1.0f - 0.45f * n) * e * 0.3f * w;
    m.lateLevel = value (programLateGainIndex) * value (lateLevelIndex);

    // The power curve is recomputed only when the early level changes: 0.5 gives about 0.555.
    if (e != earlyLevelCached)
    {
        earlyLevelCached = e;
        earlyLevelCurve = std::pow (std::clamp (e, 0.0f, 1.0f), 0.85f);
    }

    m.swirl = value (swirlToOutputIndex) * earlyLevelCurve;
    m.resonators = value (resonatorsToOutputIndex) * earlyLevelCurve;
    // lift is 1 plus the lift control times sqrt(n × density): n = 1, density 0.25 and lift 0.4
    // give 1.2.
    m.lift = 1.0f + value (liftIndex) * std::sqrt (n * std::clamp (value (earlyDensityIndex), 0.0f, 1.0f));

    mixGainsCheckedAt = controlSteps;
    return mixGains;
}

std::pair<float, float> EarlyLateReverb::processSample (float inLeft, float inRight, AlgorithmOutputs* parts) noexcept
{
    // Before prepare, every sample comes out silent and no state moves.
    if (! prepared)
        return { 0.0f, 0.0f };

    // Every control takes its next ramp step here, once per sample; the stages read the values.
    if (controlsMoving)
        advanceControls();

    // Once every switch has finished, this check stops until switchesMoving is set again.
    if (switchesMoving)
        switchesMoving = anySwitchCrossfading();

    FrontFrame f;
    processFront (inLeft, inRight, f);
    return processBack (f, parts);
}

void EarlyLateReverb::processBlock (const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                    int numSamples, AlgorithmOutputBlock* parts) noexcept
{
    int i = 0;
    AlgorithmOutputs sampleParts;
    // Per-sample parts land in one local record and are copied into the block at the sample's
    // index.
    AlgorithmOutputs* const wanted = parts != nullptr ? &sampleParts : nullptr;

    // While a control ramps or a switch crossfades, each sample takes its step first.
    for (; i < numSamples && (controlsMoving || switchesMoving || ! prepared); ++i)
    {
        // Unprepared, every sample takes this loop and comes out silent.
        std::tie (outLeft[i], outRight[i]) = processSample (inLeft[i], inRight[i], wanted);

        if (parts != nullptr)
            parts->set (i, sampleParts);
    }

    // Settled, nothing steps: runs of samples through the pre-delay, cross-feed and early taps at
    // once, then each sample through the rest; a sample that cannot join a run goes alone.
    FrontFrame f;
    EarlyRun run;

    while (i < numSamples)
    {
        // Runs hold at most EarlyRun::length samples; the end of the block takes a shorter one.
        const int count = std::min (numSamples - i, EarlyRun::length);

        // When earlyRun declines, one sample goes through the per-sample path without a control
        // step, and the next pass tries a run again from the following sample.
        if (! earlyRun (inLeft + i, inRight + i, count, run))
        {
            processFront (inLeft[i], inRight[i], f);
            std::tie (outLeft[i], outRight[i]) = processBack (f, wanted);

            if (parts != nullptr)
                parts->set (i, sampleParts);

            ++i;
            continue;
        }

        processRun (run, count, outLeft + i, outRight + i, parts, i);
        i += count;
    }
}

// Does for count settled samples what the later front half and processBack do per sample, stage by
// stage over the whole run. No control steps inside it, so each value() read is the same for every
// sample and currentMixGains is built at most once.
void EarlyLateReverb::processRun (const EarlyRun& run, int count, float* outLeft, float* outRight,
                                  AlgorithmOutputBlock* parts, int first) noexcept
{
    constexpr int length = EarlyRun::length;
    FrontFrame frames[length];
    FrontMiddle mids[length];
    alignas (16) float Y[length][8], D[4][length][8];

    // While the pattern is wanted and settled, its active unit takes the run at once.
    alignas (16) float pattern[length][2];
    // Only a settled pattern with no change pending may take the run in one call; otherwise
    // frontMiddle gets no pattern and runs it per sample.
    const bool patternRun = patternActive && patternWanted && patternPhase == 0 && ! patternPending;

    if (patternRun)
    {
        alignas (16) float aL[length], aR[length];
        patternUnits[activeUnit].processRun (run.eL, run.eR, aL, aR, count);
        // sinceChange counts samples since the last pattern change, capped at patternSpacing.
        sinceChange = std::min (sinceChange + count, patternSpacing);

        for (int t = 0; t < count; ++t)
        {
            pattern[t][0] = aL[t];
            pattern[t][1] = aR[t];
        }
    }

    for (int t = 0; t < count; ++t)
        frontMiddle (run.eL[t], run.eR[t], run.E[t], mids[t], Y[t], patternRun ? pattern[t] : nullptr);

    // Diffusion takes all count rows of Y at once, giving four stage outputs per row in D.
    diffusionRun (Y, D, count, value (diffusionBlendIndex));

    for (int t = 0; t < count; ++t)
    {
        auto& f = frames[t];
        // Buses read mixGains directly; frontMiddle has already refreshed them for this step.
        frontBuses (mids[t], D[0][t], D[1][t], D[2][t], D[3][t], f);
        f.inL = run.inL[t];
        f.inR = run.inR[t];
        f.cL = run.cL[t];
        f.cR = run.cR[t];
        f.eL = run.eL[t];
        f.eR = run.eR[t];
    }

    // The stages after the buses keep their own state: bus A's output taps, the chains and late
    // lines, the late output taps and the mix each take the whole run in turn.
    alignas (16) float oL[EarlyRun::length], oR[EarlyRun::length], lL[EarlyRun::length], lR[EarlyRun::length];
    alignas (16) float x[EarlyRun::length][8];
    busAOutputRun (frames, count, oL, oR);

    // The chains don't hear the late lines, so they take the run first.
    alignas (16) float G[EarlyRun::length][8];

    for (int t = 0; t < count; ++t)
        chainsProcess (frames[t].B, G[t]);

    lateLoop (G, x, count);

    lateOutputRun (x, count, lL, lR);

    // The swirl and the resonators take the run at once when they can.
    alignas (16) float sL[EarlyRun::length], sR[EarlyRun::length], rL[EarlyRun::length], rR[EarlyRun::length];

    // When a run call declines, the stage is processed per sample, so sL, sR, rL and rR are filled
    // for every sample either way.
    if (! swirlRun (run.eL, run.eR, count, sL, sR))
        for (int t = 0; t < count; ++t)
            std::tie (sL[t], sR[t]) = swirlProcess (run.eL[t], run.eR[t]);

    if (! resonatorsRun (run.eL, run.eR, count, rL, rR))
        for (int t = 0; t < count; ++t)
            std::tie (rL[t], rR[t]) = resonatorsProcess (run.eL[t], run.eR[t]);

    AlgorithmOutputs sampleParts;

    for (int t = 0; t < count; ++t)
    {
        std::tie (outLeft[t], outRight[t]) =
            processBackMix (frames[t], { oL[t], oR[t], lL[t], lR[t], sL[t], sR[t], rL[t], rR[t] },
                            parts != nullptr ? &sampleParts : nullptr);

        if (parts != nullptr)
            parts->set (first + t, sampleParts);
    }
}

// Runs the input stages for one sample: non-finite input becomes silence, then pre-delay,
// cross-feed taps and early taps, before the shared middle and bus stages.
void EarlyLateReverb::processFront (float inLeft, float inRight, FrontFrame& f) noexcept
{
    const float inL = std::isfinite (inLeft) ? inLeft : 0.0f;
    const float inR = std::isfinite (inRight) ? inRight : 0.0f;

    // Pre-delay.
    const float preDelay = value (preDelayIndex);
    float pL = inL, pR = inR;

    // Below 1 the pre-delay is bypassed and input passes straight through, unless a switch is
    // still crossfading; the read is then held at 1 so it stays on the line.
    if (preDelay >= 1.0f || preDelaySwitches[0].crossfading || preDelaySwitches[1].crossfading)
    {
        const float d = std::max (preDelay, 1.0f);
        pL = preDelaySwitches[0].read (preDelayLines[0], d, 0.0f);
        pR = preDelaySwitches[1].read (preDelayLines[1], d, 0.0f);
    }

    // Each line is read before it is written, so a read sees only earlier samples.
    preDelayLines[0].write (inL);
    preDelayLines[1].write (inR);

    // Cross-feed taps.
    const float cL = readWhole (crossFeedLines[0], crossFeedLeftSamples);
    const float cR = readWhole (crossFeedLines[1], crossFeedRightSamples);
    // Cross-feed lines carry the pre-delayed signal; their taps were read before this sample's
    // write.
    crossFeedLines[0].write (pL);
    crossFeedLines[1].write (pR);

    // Early taps.
    float eL, eR, E[8];
    earlyTaps (pL, pR, value (diffusionIndex), eL, eR, E);
    processFrontAfterTaps (inL, inR, cL, cR, eL, eR, E, f);
}

// Single-sample counterpart of processRun's front half, with diffusionStages in place of
// diffusionRun.
void EarlyLateReverb::processFrontAfterTaps (float inL, float inR, float cL, float cR, float eL, float eR,
                                             const float E[8], FrontFrame& f) noexcept
{
    FrontMiddle mid;
    float Y[8], D[4][8];
    frontMiddle (eL, eR, E, mid, Y);
    diffusionStages (Y, D, value (diffusionBlendIndex));
    frontBuses (mid, D[0], D[1], D[2], D[3], f);
    f.inL = inL;
    f.inR = inR;
    f.cL = cL;
    f.cR = cR;
    f.eL = eL;
    f.eR = eR;
}

// Kept out of line: inlined into the run's loop, its eight-lane loops lose their vector form.
[[gnu::noinline]] void EarlyLateReverb::frontMiddle (float eL, float eR, const float E[8], FrontMiddle& mid, float Y[8],
                                                     const float* pattern) noexcept
{
    // Refreshes the cached gains; frontBuses and processBackMix read mixGains without this check,
    // so this call must come first in each sample.
    const MixGains& m = currentMixGains();

    // Early pattern.
    float aL = 0.0f, aR = 0.0f;

    if (patternActive)
    {
        // A pattern value from a run is used as given; otherwise the pattern runs here for this
        // one sample.
        if (pattern != nullptr)
        {
            aL = pattern[0];
            aR = pattern[1];
        }
        else
        {
            patternProcess (eL, eR, aL, aR);
        }

        // The pattern fade steps only while the pattern is active.
        const float fade = patternFade.next();
        aL = flushNonFinite (aL * fade);
        aR = flushNonFinite (aR * fade);
    }

    float P[8];
    stereoInjection (aL, aR, P);

    // Four-line loop.
    const float loopSend = value (loopSendIndex);
    float F[8] {}, Bl[8] {};

    {
        // Once the loop stops being fed, its input gain is zero, but it still runs so its contents
        // can die away.
        const float g = m.loopGain * (loopFeeding ? 1.0f : 0.0f);

        if (loopActive)
        {
            float X[8];
            for (int k = 0; k < 8; ++k)
                X[k] = flushNonFinite ((P[k] * loopSend + E[k]) * g);

            float out[16], peak = 0.0f;
            loopProcess (X, out, peak);
            const float fade = loopFade.next();

            for (int k = 0; k < 8; ++k)
            {
                F[k] = flushNonFinite (out[k] * fade);
                Bl[k] = flushNonFinite (out[k + 8] * fade);
            }

            // While unfed, the output peak decides when the loop can shut down.
            if (! loopFeeding)
                loopShutdownTest (peak);
        }
    }

    // The diffusion's input.
    const float diffusionSend = value (diffusionSendIndex);
    const float loopToDiffusion = value (loopToDiffusionIndex);
    const float u = m.u;

    float in[8];

    // The diffusion input sums the injected pattern, the early taps and the loop return, scaled by
    // u.
    for (int k = 0; k < 8; ++k)
        in[k] = flushNonFinite ((P[k] * diffusionSend + E[k] + F[k] * loopToDiffusion) * u);

    std::copy (std::begin (in), std::end (in), Y);
    mid.aL = aL;
    mid.aR = aR;
    std::copy (std::begin (P), std::end (P), mid.P);
    std::copy (std::begin (F), std::end (F), mid.F);
    std::copy (std::begin (Bl), std::end (Bl), mid.Bl);

    // The pattern is cut at once, not faded, when it is no longer wanted and its bus A, loop and
    // diffusion sends are all within 1e-5 of zero.
    if (! patternWanted && patternActive && std::abs (value (patternToBusAIndex)) <= 1.0e-5f
        && std::abs (loopSend) <= 1.0e-5f && std::abs (diffusionSend) <= 1.0e-5f)
    {
        patternFade.setNow (0.0f);
        patternUnits[0].clear();
        patternUnits[1].clear();
        patternActive = false;
    }
}

[[gnu::always_inline]] inline void EarlyLateReverb::frontBuses (const FrontMiddle& mid, const float D1[8],
                                                                const float D2[8], const float D3[8], const float D4[8],
                                                                FrontFrame& f) noexcept
{
    const MixGains& m = mixGains;
    const float n = m.n;
    const float* P = mid.P;
    const float* F = mid.F;
    const float* Bl = mid.Bl;

    const float patternToBusA = value (patternToBusAIndex);
    const float loopToBusA = value (loopToBusAIndex);
    const float diffusionToBusA = value (diffusionToBusAIndex);
    const float loopToBusB = value (loopToBusBIndex);
    const float diffusionToBusB = value (diffusionToBusBIndex);

    // Buses.
    const float ga = m.ga;
    const float gb = m.gb;
    float A[8], B[8];

    // Each bus blends an early mix of the first two stages with a later one leaning on the fourth,
    // by n; each set of weights sums to 1. At n = 0.5, A's diffusion part takes 0.41 of D1, 0.15
    // of D2, 0.165 of D3 and 0.275 of D4.
    for (int k = 0; k < 8; ++k)
    {
        const float a = 0.82f * D1[k] + 0.18f * D2[k];
        const float a2 = 0.12f * D2[k] + 0.33f * D3[k] + 0.55f * D4[k];
        A[k] = flushNonFinite (((a + (a2 - a) * n) * diffusionToBusA + loopToBusA * F[k] + patternToBusA * P[k]) * ga);
        const float b = 0.58f * D1[k] + 0.42f * D2[k];
        const float b2 = 0.08f * D2[k] + 0.27f * D3[k] + 0.65f * D4[k];
        B[k] = flushNonFinite ((loopToBusB * Bl[k] + (b + (b2 - b) * n) * diffusionToBusB) * gb);
    }

    std::copy (std::begin (A), std::end (A), f.A);
    std::copy (std::begin (B), std::end (B), f.B);

    f.diffusion = value (diffusionIndex);
    f.aL = mid.aL;
    f.aR = mid.aR;
}

[[gnu::always_inline]] inline std::pair<float, float> EarlyLateReverb::processBack (const FrontFrame& f,
                                                                                    AlgorithmOutputs* parts) noexcept
{
    float G[8];
    // Chains run first, matching processRun's order.
    chainsProcess (f.B, G);

    const auto [oL, oR] = busAOutput (f.A, value (busASpreadIndex));
    const auto [lL, lR] = lateProcess (G);
    const auto [sL, sR] = swirlProcess (f.eL, f.eR);
    const auto [rL, rR] = resonatorsProcess (f.eL, f.eR);
    return processBackMix (f, { oL, oR, lL, lR, sL, sR, rL, rR }, parts);
}

[[gnu::always_inline]] inline std::pair<float, float>
EarlyLateReverb::processBackMix (const FrontFrame& f, const BackFrame& b, AlgorithmOutputs* parts) noexcept
{
    const float inL = f.inL, inR = f.inR, cL = f.cL, cR = f.cR, aL = f.aL, aR = f.aR;
    const float diffusion = f.diffusion;
    const float oL = b.oL, oR = b.oR, lL = b.lL, lR = b.lR, sL = b.sL, sR = b.sR, rL = b.rL, rR = b.rR;

    const float bloomAmount = value (bloomAmountIndex);
    // The bloom gain scales only the late signal.
    const float bg = bloomGain (inL, inR, bloomAmount, diffusion);

    const float s1 = mixGains.s1, s2 = mixGains.s2, s3 = mixGains.s3;
    const float swirlGain = mixGains.swirl, resonatorsGain = mixGains.resonators;

    // Cross-feed taps mix 90 % of their own side with 10 % of the other.
    float mainL = (0.9f * cL + 0.1f * cR) * s1 + s2 * oL + s3 * aL + swirlGain * sL + resonatorsGain * rL;
    float mainR = (0.9f * cR + 0.1f * cL) * s1 + s2 * oR + s3 * aR + swirlGain * sR + resonatorsGain * rR;

    const float lateGain = mixGains.lateLevel * bg;
    float lateL = lateGain * lL, lateR = lateGain * lR;

    // Without parts, late joins the main signal here; with parts it stays separate through lift,
    // duck and filtering.
    if (parts == nullptr)
    {
        mainL += lateL;
        mainR += lateR;
    }

    // Lift and duck.
    const float h = mixGains.lift;
    // Lift and duck scale early and late alike.
    const float hd = h * duckGain (inL, inR);
    mainL *= hd;
    mainR *= hd;
    lateL *= hd;
    lateR *= hd;

    // Output.
    const float outputLevel = value (outputLevelIndex);
    const float dry = value (dryIndex);
    const float wet = value (wetIndex);

    if (parts == nullptr)
    {
        // Only two of the four filter channels run once late is already folded in.
        float filtered[4] { mainL, mainR, 0.0f, 0.0f };
        outputFilters (filtered, 2);
        const float left = dry * inL + wet * outputLevel * filtered[0];
        const float right = dry * inR + wet * outputLevel * filtered[1];
        return { flushNonFinite (left), flushNonFinite (right) };
    }

    // With parts, the return is early plus late at output level, without the dry and wet gains.
    float filtered[4] { mainL, mainR, lateL, lateR };
    outputFilters (filtered, 4);
    parts->earlyLeft = flushNonFinite (filtered[0] * outputLevel);
    parts->earlyRight = flushNonFinite (filtered[1] * outputLevel);
    parts->lateLeft = flushNonFinite (filtered[2] * outputLevel);
    parts->lateRight = flushNonFinite (filtered[3] * outputLevel);
    return { parts->earlyLeft + parts->lateLeft, parts->earlyRight + parts->lateRight };
}
} // namespace zel
