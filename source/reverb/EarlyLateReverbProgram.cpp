/*
 * Turns the host parameters and the selected program's table rows into the reverb's control
 * targets, delay lengths and unit on/off states. applyProgram reads the program block E, the
 * character record R, the program map and a mode voicing, and derives size, filter, decay, routing
 * and modulation values from them. It pushes each value through setControl, which jumps or ramps,
 * or through setLength, which can also start crossfades on length switches. The early pattern and
 * the four-line loop are faded in or out depending on whether their record sends exceed 1e-5; the
 * swirl and the resonators are only switched on here. It ends by clearing the valid flags of the
 * cached weights and read descriptors.
 */
#include "reverb/EarlyLateReverb.h"

#include "dsp/DspMath.h"
#include "reverb/EarlyLateTables.h"
#include "reverb/ReverbBank.h"

#include <algorithm>
#include <cmath>

namespace zel
{
namespace
{
constexpr double twoPi = 6.283185307179586;

// A non-finite input returns lo, so a NaN from a table or a parameter becomes the bottom of the
// range.
float clampF (float x, float lo, float hi) noexcept
{
    return std::isfinite (x) ? std::clamp (x, lo, hi) : lo;
}

/** e^(-2 pi f / fs) with f limited to 1..0.45 fs. */
float poleOf (float hz, double fs) noexcept
{
    // A non-finite hz is treated as 1 Hz. For example, 1000 Hz at 48 kHz gives exp(-0.1309), which
    // is about 0.877.
    const double f = std::clamp ((double) (std::isfinite (hz) ? hz : 1.0f), 1.0, 0.45 * fs);
    return (float) std::exp (-twoPi * f / fs);
}

/** 0.001^(t / d): the gain per pass of a delay of t seconds for a T60 of d seconds. */
float decayGain (float t, float d) noexcept
{
    // Example: a 50 ms line with a 2 s T60 gives 0.001^0.025, about 0.841. d is floored at 1 ms to
    // avoid a division by zero, and the result is capped at 0.99975 so no line gain reaches 1.
    return clampF ((float) std::pow (0.001, (double) t / (double) std::max (d, 0.001f)), 0.0f, 0.99975f);
}
} // namespace

// An out-of-range program falls back to program 0. Mode 0 means no chains, so the settings are
// returned as default-constructed.
EarlyLateReverb::ChainSettings EarlyLateReverb::chainSettingsFor (int program, float rootSize, double fs) noexcept
{
    ChainSettings s;
    const int p = program >= 0 && program < earlylate::numPrograms ? program : 0;
    const auto& r = earlylate::characterRecords[(std::size_t) p];
    s.mode = earlylate::programMap[(std::size_t) p].chainMode;

    if (s.mode == 0)
        return s;

    // Record entries 18 and 19 switch each chain on and set its gain, capped at 0.72.
    s.chain1On = r[18] > 1.0e-5f;
    s.chain2On = r[19] > 1.0e-5f;
    s.gain1 = s.chain1On ? std::clamp (r[18], 0.0f, 0.72f) : 0.0f;
    s.gain2 = s.chain2On ? std::clamp (r[19], 0.0f, 0.72f) : 0.0f;

    for (int i = 0; i < 8; ++i)
    {
        // The length table is indexed by mode - 1 because mode 0 has no row. Example: rootSize 1
        // and 30 ms at 48 kHz give 1440 samples, with a floor of 1 sample.
        s.lengths1[i] = std::max (rootSize * earlylate::chainLengthsMs[s.mode - 1][0][i] * 0.001f * (float) fs, 1.0f);
        s.lengths2[i] = std::max (rootSize * earlylate::chainLengthsMs[s.mode - 1][1][i] * 0.001f * (float) fs, 1.0f);
    }

    return s;
}

void EarlyLateReverb::setControl (int index, float v, bool immediate) noexcept
{
    auto& c = controls[(std::size_t) index];
    // The flag is set on every call, whether the control jumps or ramps.
    controlsMoving = true;

    if (immediate)
        c.setNow (v);
    else
        c.rampTo (v);
}

void EarlyLateReverb::setLength (int index, float v, bool immediate, LengthSwitch* a, LengthSwitch* b) noexcept
{
    auto& c = controls[(std::size_t) index];
    controlsMoving = true;
    // The old length is read before setNow so that any crossfade runs from the previous length to
    // the new one. Null switches are skipped, which lets callers pass one or two switches.
    const float old = c.current;

    for (auto* s : { a, b })
    {
        if (s == nullptr)
            continue;

        if (immediate)
            s->clear();
        else
            s->set (old, v, sampleRate);
    }

    c.setNow (v);
}

void EarlyLateReverb::applyProgram (bool immediate) noexcept
{
    const double fs = sampleRate;
    const float fsf = (float) fs;
    const auto& P = params;
    controlsMoving = true; // the pre-delay below is set in place, not through setControl
    switchesMoving = true; // lengths below may start crossfades
    // An out-of-range program index falls back to 0, and an out-of-range mode also falls back to
    // voicing 0.
    const int program = P.programIndex >= 0 && P.programIndex < earlylate::numPrograms ? P.programIndex : 0;
    const auto& E = earlylate::blockOfProgram (program);
    const auto& R = earlylate::characterRecords[(std::size_t) program];
    const auto& map = earlylate::programMap[(std::size_t) program];
    const auto& voicing = earlylate::modeVoicings[(std::size_t) (P.mode >= 0 && P.mode <= 2 ? P.mode : 0)];
    const int category = map.category;

    // Size.
    const float sizeFactor = sizeFactorOf (P.sizePercent);
    // Example: sizeFactor 1.44 gives rootSize 1.2 and tapScale 1.33. Late lines scale by
    // sizeFactor itself, while diffusion, loop and chain lines scale by its root.
    const float s45 = std::clamp (sizeFactor, 0.45f, 1.8f);
    const float rootSize = std::sqrt (s45);
    const float tapScale = 0.75f * s45 + 0.25f;

    // Frequencies.
    const float nyquistLimit = 0.45f * fsf;
    const float xo = clampF (P.crossoverHz, 20.0f, nyquistLimit);
    // Damping sits at least 1.1 times the crossover. The high-pass is capped at 0.45 of the limit,
    // and the low-pass sits at least twice the high-pass.
    const float dp = clampF (P.dampingHz, 1.1f * xo, nyquistLimit);
    const float hp = clampF (std::max (P.highPassHz, E[56]), 10.0f, 0.45f * nyquistLimit);
    const float lp = clampF (std::min ({ P.lowPassHz, voicing.lowPassCeilingHz, E[55] }), 2.0f * hp, nyquistLimit);

    // Decay times of the three bands.
    const float highRatio = std::pow (10.0f, P.highDecayDb / 60.0f);
    float d, dLow, dHigh;

    // Programs 16 and 18 take the decay time and band ratios as given, without the block's
    // E[46..48] scaling or the voicing's band factors.
    if (program == 16 || program == 18)
    {
        d = std::max (P.decaySeconds, 0.05f);
        dLow = P.bassMultiplier * d;
        dHigh = highRatio * d;
    }
    else
    {
        d = std::max (P.decaySeconds * E[46], 0.05f);
        dLow = voicing.decayLow * E[47] * P.bassMultiplier * d;
        dHigh = highRatio * voicing.decayHigh * E[48] * d;
    }

    // Diffusion lines.
    for (int s = 0; s < 4; ++s)
        for (int i = 0; i < 8; ++i)
        {
            // The four stages of eight diffusion lengths come from E[8..39]. Each is floored at 2
            // samples, and a non-finite value becomes 1.
            const float v = std::max (rootSize * E[(std::size_t) (8 + 8 * s + i)] * 0.001f * fsf, 2.0f);
            setLength (diffusionLengthIndex + 8 * s + i, std::isfinite (v) ? v : 1.0f, immediate,
                       &diffusionSwitches[s][i], nullptr);
        }

    // Late lines.
    constexpr int lateEntry[8] { 0, 5, 2, 7, 4, 1, 6, 3 };

    for (int i = 0; i < 8; ++i)
    {
        const float t = sizeFactor * E[(std::size_t) lateEntry[i]] * 0.001f;
        setLength (lateLengthIndex + i, std::max (t * fsf, 4.0f), immediate, &lateSwitches[i], nullptr);
        // Each line gets its own per-pass gain for each band, so lines of different length decay
        // at the same rate.
        setControl (lateGainMidIndex + i, decayGain (t, d), immediate);
        setControl (lateGainLowIndex + i, decayGain (t, dLow), immediate);
        setControl (lateGainHighIndex + i, decayGain (t, dHigh), immediate);
    }

    // These are equal-power dry and wet gains: mix 0.5 gives 0.707 for both.
    setControl (dryIndex, std::cos (P.mix * 1.5707963f), immediate);
    setControl (wetIndex, std::sin (P.mix * 1.5707963f), immediate);

    // Pre-delay: short moves ramp, long ones crossfade.
    {
        const float v = (E[54] + P.preDelayMs) * 0.001f * fsf;
        auto& c = controls[preDelayIndex];

        if (immediate)
        {
            preDelaySwitches[0].clear();
            preDelaySwitches[1].clear();
            c.setNow (std::max (v, 0.0f));
        }
        else if (std::abs (v - c.current) > 0.008f * fsf)
        {
            preDelaySwitches[0].set (std::max (c.current, 1.0f), std::max (v, 1.0f), fs);
            preDelaySwitches[1].set (std::max (c.current, 1.0f), std::max (v, 1.0f), fs);
            c.setNow (std::max (v, 0.0f));
        }
        else
        {
            c.rampTo (std::max (v, 0.0f));
        }
    }

    // Diffusion.
    const float x = std::isfinite (P.diffusionPercent) ? std::clamp (P.diffusionPercent / 100.0f, 0.0f, 1.0f) : 0.0f;
    const float bend = std::isfinite (E[44]) ? E[44] : 0.0f;
    // A bend term curves the percentage. Example: x = 0.5 and bend 0.5 give 0.5 + 0.325 = 0.825.
    const float diffusion = std::clamp (x + 2.6f * bend * x * (1.0f - x), 0.0f, 1.0f);
    setControl (diffusionIndex, diffusion, immediate);
    // sigma interpolates each pair of record entries, for example R[6] to R[7] and R[16] to R[17].
    const float sigma = smoothstep (diffusion);

    setControl (directWeightIndex, std::clamp (R[1], 0.0f, 0.45f), immediate);
    setControl (busAToOutputIndex, std::clamp (R[2], 0.25f, 1.0f), immediate);
    setControl (earlyDensityIndex, std::clamp (R[3], 0.0f, 1.0f), immediate);

    // Early pattern.
    {
        // The pattern size scale is the square root of sizeFactor, kept within 0.72 to 1.28.
        const EarlyPatternUnit::Setting setting { map.tapPattern, std::clamp (std::sqrt (sizeFactor), 0.72f, 1.28f) };

        // The pattern runs when any of its sends R[6..9] is non-zero. A first activation clears
        // both units and fades in from 0, while a running pattern goes through requestPattern
        // instead.
        if (R[6] > 1.0e-5f || R[7] > 1.0e-5f || R[8] > 1.0e-5f || R[9] > 1.0e-5f)
        {
            patternWanted = true;

            if (! patternActive)
            {
                currentPattern = setting;
                patternUnits[0].clear();
                patternUnits[1].clear();
                patternActive = true;
                patternUnits[0].setSetting (setting);
                patternUnits[1].setSetting (setting);
                patternPhase = 0;
                patternPending = false;
                patternFade.setNow (0.0f);
                patternFade.rampTo (1.0f);
            }
            else
            {
                requestPattern (setting, immediate);

                if (immediate)
                    patternFade.setNow (1.0f);
                else
                    patternFade.rampTo (1.0f);
            }
        }
        else
        {
            // When turned off, the pattern fades to 0. Only an immediate call clears the units and
            // drops patternActive at once.
            patternWanted = false;
            currentPattern = setting;
            patternFade.rampTo (0.0f);

            if (immediate)
            {
                patternUnits[0].clear();
                patternUnits[1].clear();
                patternActive = false;
                patternFade.setNow (0.0f);
            }
        }
    }

    // Every send is limited to the range 0 to 1.25.
    const auto send = [] (float v) { return std::clamp (v, 0.0f, 1.25f); };
    setControl (patternToBusAIndex, send (R[6] + (R[7] - R[6]) * sigma), immediate);
    setControl (loopSendIndex, send (R[8]), immediate);
    setControl (diffusionSendIndex, send (R[9]), immediate);
    setControl (loopToBusAIndex, send (R[10] + (R[11] - R[10]) * sigma), immediate);
    setControl (loopToDiffusionIndex, send (R[12]), immediate);
    setControl (loopToBusBIndex, send (R[13]), immediate);

    // Four-line loop.
    const float loopDecay = R[16] + (R[17] - R[16]) * sigma;

    // The loop runs when any of its outputs R[10..13] is non-zero. A loop that is inactive or not
    // being fed is cleared and faded in from 0.
    if (R[10] > 1.0e-5f || R[11] > 1.0e-5f || R[12] > 1.0e-5f || R[13] > 1.0e-5f)
    {
        loopWanted = true;

        if (! loopActive || ! loopFeeding)
        {
            clearLoop();
            loopActive = loopFeeding = true;
            loopFade.setNow (0.0f);
            loopFade.rampTo (1.0f);
        }
        else
        {
            loopFeeding = true;

            if (immediate)
                loopFade.setNow (1.0f);
            else
                loopFade.rampTo (1.0f);
        }

        // The hold time is 1.5 times the loop decay, kept within 0.25 to 2 s, then converted to
        // samples. Example: a decay of 1 gives 72000 samples at 48 kHz.
        loopHold = std::max (1, (int) std::floor (std::clamp (1.5f * loopDecay, 0.25f, 2.0f) * fsf));
    }
    else
    {
        loopWanted = false;

        if (loopActive)
        {
            // The quiet and run counters restart only on the change from feeding to not feeding,
            // not on repeated calls.
            if (loopFeeding)
                loopQuiet = loopRun = 0;

            loopFeeding = false;
            loopFade.rampTo (0.0f);

            if (immediate)
            {
                clearLoop();
                loopActive = loopFeeding = false;
                loopFade.setNow (0.0f);
            }
        }
    }

    setControl (diffusionToBusAIndex, std::clamp (R[14], 0.0f, 1.25f), immediate);
    setControl (diffusionToBusBIndex, std::clamp (R[15], 0.0f, 1.25f), immediate);

    applyChains (chainSettingsFor (program, rootSize, fs), immediate);

    setControl (swirlToOutputIndex, std::clamp (R[20], 0.0f, 1.25f), immediate);
    setControl (resonatorsToOutputIndex, std::clamp (R[21], 0.0f, 1.25f), immediate);
    setControl (liftIndex, std::clamp (R[22], 0.0f, 0.35f), immediate);
    setControl (busASpreadIndex, std::clamp (R[4], 0.15f, 1.0f), immediate);
    setControl (lateSpreadIndex, std::clamp (R[5], 0.45f, 1.0f), immediate);

    for (int j = 0; j < 4; ++j)
    {
        // Loop lengths come from the category table. A loop decay of 1e-5 or less mutes the lines,
        // and otherwise each gain is capped at 0.86.
        float L = std::max (rootSize * earlylate::loopLineMs[category][j] * 0.001f * fsf, 2.0f);
        L = std::isfinite (L) ? L : 1.0f;
        setLength (loopLengthIndex + j, L, immediate, &loopSwitches[j], nullptr);
        const float g = loopDecay <= 1.0e-5f ? 0.0f : std::min (decayGain (L / fsf, loopDecay), 0.86f);
        setControl (loopGainIndex + j, g, immediate);
    }

    programCategory = category;

    // Early tap times scale by R[0] and the category fractions, not by size. Each tap has two
    // switches.
    for (int i = 0; i < 8; ++i)
        setLength (earlyTapTimeIndex + i,
                   std::max (R[0] * earlylate::earlyTapFractions[category][i] * 0.001f * fsf, 2.0f), immediate,
                   &earlyTapSwitches[i][0], &earlyTapSwitches[i][1]);

    setControl (earlyLevelIndex, P.earlyPercent / 100.0f, immediate);
    setControl (lateLevelIndex, P.latePercent / 100.0f, immediate);
    setControl (programEarlyGainIndex, E[42], immediate);
    setControl (programLateGainIndex, E[43], immediate);
    setControl (modRateIndex, P.modRateHz, immediate);

    // Example: a depth of 50% gives 0.5^1.35, about 0.39. sizeDepth rises linearly from 0.92 at
    // sizeFactor 0.68 to 1.12 at 1.55.
    const float depthCurve = std::pow (P.modDepthPercent / 100.0f, 1.35f);
    const float sizeDepth = std::clamp ((sizeFactor - 0.68f) * 0.2f / 0.86999995f + 0.92f, 0.92f, 1.12f);
    setControl (modDepthMsIndex, depthCurve * 2.6f * voicing.depth * E[45] * R[23] * sizeDepth, immediate);

    const float shape = shapeCurve (P.shapePercent);
    setControl (lateDriveIndex, std::clamp ((voicing.driveOffset + E[57]) * shape, 0.0f, 0.85f), immediate);

    setControl (outputLevelIndex, voicing.outputTrim * E[41], immediate);
    setControl (lateInputGainIndex, E[40], immediate);
    setControl (bloomAmountIndex, E[49], immediate);
    setControl (bloomAttackIndex, E[50] * 0.001f * fsf, immediate);
    // This is a one-pole release coefficient for a time of E[51] ms. It is zero when the bloom
    // amount is not positive.
    setControl (bloomReleaseIndex,
                E[49] > 0.0f ? (float) std::exp (-1.0 / std::max ((double) E[51] * 0.001 * fs, 1.0)) : 0.0f, immediate);

    setControl (diffusionBlendIndex,
                std::clamp (std::clamp ((sizeFactor - 1.0f) * 0.1f + 1.0f, 0.95f, 1.06f) * E[52], 0.0f, 1.0f),
                immediate);
    setControl (lateRotationIndex, std::clamp (E[53], 0.0f, 1.0f), immediate);

    // Swirl.
    setControl (swirlOutputIndex, std::clamp (E[60], 0.0f, 1.25f), immediate);
    setControl (swirlFeedbackIndex, std::clamp (E[61], 0.0f, 0.92f), immediate);
    setControl (swirlCrossIndex, std::clamp (E[62], 0.0f, 1.0f), immediate);
    setControl (swirlDriveIndex, std::clamp (shape * E[66], 0.0f, 0.85f), immediate);
    {
        const float f1 = std::clamp (E[64], 10.0f, 0.8f * nyquistLimit);
        // The swirl low-pass is kept at least 1.25 times the high-pass corner.
        const float f2 = std::min (std::max (E[65], 1.25f * f1), nyquistLimit);
        setControl (swirlHighPassCoefIndex, poleOf (f1, fs), immediate);
        setControl (swirlLowPassCoefIndex, poleOf (f2, fs), immediate);
    }
    setControl (swirlModDepthIndex, depthCurve * E[67] * voicing.depth * 0.001f * fsf, immediate);

    float longestTap = 0.0f;
    float sumLeft = 0.0f, sumRight = 0.0f, squaresLeft = 0.0f, squaresRight = 0.0f;

    for (int k = 0; k < 8; ++k)
    {
        // Swirl tap times scale by E[63] and tapScale. The longest tap sets swirlTail, with 4
        // samples of margin.
        const float t = std::max (E[(std::size_t) (68 + k)] * E[63] * tapScale * 0.001f * fsf, 2.0f);
        setLength (swirlTapTimeIndex + k, t, immediate, &swirlTapSwitches[k][0], &swirlTapSwitches[k][1]);
        longestTap = std::max (longestTap, t);

        const float g = std::max (E[(std::size_t) (76 + k)], 0.0f);
        const float p = std::clamp (E[(std::size_t) (84 + k)], -1.0f, 1.0f);
        // Equal-power panning: p = -1 sends everything left, and p = 0 gives 0.707 g on each side.
        // The magnitude sums and squares feed the feedback cap.
        const float gl = std::sqrt ((1.0f - p) * 0.5f) * g;
        const float gr = std::sqrt ((1.0f + p) * 0.5f) * g;
        setControl (swirlTapGainLeftIndex + k, gl, immediate);
        setControl (swirlTapGainRightIndex + k, gr, immediate);
        sumLeft += std::abs (gl);
        sumRight += std::abs (gr);
        squaresLeft += gl * gl;
        squaresRight += gr * gr;
    }

    {
        setControl (swirlFeedbackCapIndex, swirlFeedbackNorm (sumLeft, sumRight, squaresLeft, squaresRight), immediate);
        swirlTail = (int) std::ceil (longestTap) + 4;
    }

    // Resonators. The input is scaled by 48 kHz / fs: the peak gain of a two-pole resonator grows
    // with the rate at a fixed bandwidth in Hz, and this keeps its level the same at every rate.
    {
        // Raising r to 48000/fs keeps the decay per second the same. At 96 kHz, r becomes its
        // square root.
        const float r =
            clampF (std::pow (clampF (E[93], 0.8f, 0.99935f), 48000.0f / std::max (fsf, 1.0f)), 0.8f, 0.99995f);
        // Larger sizes lower the resonator frequencies. Example: sizeFactor 4 halves them, and the
        // 0.25 floor limits the raise to a factor of 2.
        const float q = 1.0f / std::sqrt (std::max (sizeFactor, 0.25f));
        const float rateScale = 48000.0f / std::max (fsf, 1.0f);

        for (int j = 0; j < 4; ++j)
        {
            const float f = std::clamp (q * E[(std::size_t) (94 + j)], 35.0f, 0.92f * nyquistLimit);
            // These are the two-pole feedback coefficients 2r cos(w) and -r^2 for the resonance
            // frequency f.
            setControl (resonatorCoefAIndex + j, 2.0f * r * (float) std::cos (twoPi * f / fs), immediate);
            setControl (resonatorCoefBIndex + j, -r * r, immediate);
            setControl (resonatorInputIndex + j, (1.0f - r) * 1.8f * rateScale, immediate);
        }
    }

    setControl (resonatorLevelIndex, std::clamp (E[92], 0.0f, 1.0f), immediate);
    setControl (duckDepthIndex, std::clamp (E[58], 0.0f, 0.96f), immediate);
    // This is a one-pole recovery coefficient for a time of E[59] ms, floored at one sample.
    setControl (duckRecoveryIndex, (float) std::exp (-1.0 / std::max ((double) E[59] * 0.001 * fs, 1.0)), immediate);

    setControl (crossoverCoefIndex, poleOf (xo, fs), immediate);
    setControl (dampingCoefIndex, poleOf (dp, fs), immediate);
    setControl (highPassCoefIndex, poleOf (hp, fs), immediate);
    setControl (lowPassCoefIndex, poleOf (lp, fs), immediate);

    // A non-zero output or feedback switches the swirl on and restarts its quiet count. Nothing
    // here switches it off.
    if (E[60] > 1.0e-5f || E[61] > 1.0e-5f)
    {
        swirlActive = true;
        swirlQuiet = 0;
    }

    if (E[92] > 1.0e-5f)
    {
        resonatorsActive = true;
        resonatorQuiet = 0;
    }

    // Every length and routing value may have changed, so the cached weights and read descriptors
    // are marked stale.
    weightsValid = false;

    for (auto& stage : diffusionReads)
        stage.valid = false;

    tapReads.valid = false;
    loopReads.valid = false;
}
} // namespace zel
