/*
 * The reverb bank sanitises parameters, drives a bank of control smoothers, and renders one of two
 * algorithm sets (setA, setB) through its matching pre-block, then mixes wet and dry with
 * equal-power gains. prepare sizes the pre-delays, pre-blocks and sets, applies the parameters at
 * once and resets; until then every process call gives silence. A program change loads the idle
 * set and holds it silent while the outgoing set plays on with frozen controls (phase 1). It then
 * crossfades over a quarter second (phase 2) and swaps the active set, starting any program asked
 * for during the fade. processBlock renders whole stretches while nothing ramps, and sample by
 * sample otherwise.
 */
#include "reverb/ReverbBank.h"

#include "reverb/AlgorithmType3Tables.h"
#include "reverb/ReverbBankTables.h"
#include "reverb/ReverbMath.h"
#include "reverb/ReverbProgramTable.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace zel
{
namespace
{
// Scales the mix 0..1 to 0..pi/2, so that the wet and dry gains are its sine and cosine.
constexpr float halfPi = 1.5707963267948966f;

// Per mode: a factor on the low-pass frequency, the drive, a factor on the modulation depth and an
// output trim, all pushed into smoothers by applyParameters.
struct ModeVoicing
{
    float lowPassFactor, drive, depthFactor, trim;
};

// clang-format off
    constexpr ModeVoicing modeVoicings[3] {
        // low-pass  drive   depth  trim
        { 1.0f,      0.0f,   0.82f, 0.98f },
        { 0.82f,     0.045f, 1.0f,  1.0f  },
        { 0.58f,     0.14f,  1.08f, 0.96f },
    };

    /** Ramp of each control smoother in seconds, in SmootherIndex order. */
    constexpr float smootherRampSeconds[18] {
        // setSmootherRamps gives smoother i the ramp floor (sampleRate x entry i). For example,
        // the first entry at 48 kHz is 1680 samples.
        0.035f, 0.12f, 0.09f, 0.12f, 0.08f, 0.08f, 0.12f, 0.12f, 0.12f,
        0.12f, 0.12f, 0.12f, 0.08f, 0.08f, 0.05f, 0.1f, 0.1f, 0.1f,
    };
// clang-format on

const ModeVoicing& modeVoicing (int mode) noexcept
{
    // Mode 0 and 2 take their own rows; every other value takes row 1.
    return modeVoicings[mode == 0 ? 0 : (mode == 2 ? 2 : 1)];
}

float onePoleCoefficient (float hz, double sampleRate) noexcept
{
    // Turns a corner frequency into the coefficient that the low- and high-pass smoothers carry.
    return (float) onePolePole ((double) hz, sampleRate);
}
} // namespace

float shapeCurve (float shapePercent) noexcept
{
    const float a = clampFinite (shapePercent, 0.0f, 100.0f) * 0.01f;
    // Piecewise linear: 0..50 % gives 0..1 and 50..100 % gives 1..2.25. For example, 80 % gives a
    // = 0.8 and (0.3 x 2.5) + 1 = 1.75.
    return a <= 0.5f ? 2.0f * a : (a - 0.5f) * 2.5f + 1.0f;
}

float bankSizeFactor (float sizePercent) noexcept
{
    const float s = clampFinite (sizePercent, 10.0f, 200.0f);

    // Below 25 % the factor runs linearly from 0.35 at 10 % to 0.68 at 25 %. Above that, two
    // smoothstep pieces start from 0.68 and 1.0.
    if (s < 25.0f)
        return (s - 10.0f) / 15.0f * 0.33f + 0.35f;

    if (s <= 100.0f)
        return smoothstep ((s - 25.0f) / 75.0f) * 0.32f + 0.68f;

    return smoothstep ((s - 100.0f) / 100.0f) * 0.55f + 1.0f;
}

ReverbParameters ReverbBank::sanitiseParameters (const ReverbParameters& p) const noexcept
{
    ReverbParameters s = p;
    sanitiseSharedParameters (s, ReverbParameters::bankDefaults());
    s.programIndex = std::clamp (p.programIndex, 0, ReverbProgramRange::numBankPrograms - 1);
    s.mode = std::clamp (p.mode, 0, 2);

    // A program whose type is not prepared would play silence: take the first one that is.
    const auto playable = playableTypes();
    // A program is playable when its algorithm type has a bit set in playableTypes. Types of 32
    // and above are refused, so the shift stays inside the mask.
    const auto isPlayable = [playable] (int bankId)
    {
        const int type = getBankProgramInfo (bankId).algorithmType;
        return type < 32 && (playable & (1u << type)) != 0;
    };

    // If no program at all is playable, the clamped index stays.
    if (! isPlayable (s.programIndex))
    {
        for (int id = 0; id < ReverbProgramRange::numBankPrograms; ++id)
        {
            if (isPlayable (id))
            {
                s.programIndex = id;
                break;
            }
        }
    }

    return s;
}

void ReverbBank::prepare (double newSampleRate, int newMaxBlockSize)
{
    // A non-finite rate falls back to 44.1 kHz; any other rate is clamped to 8..768 kHz.
    sampleRate = std::isfinite (newSampleRate) ? std::clamp (newSampleRate, 8000.0, 768000.0) : 44100.0;
    maxBlockSize = std::clamp (newMaxBlockSize, 1, 1048576);

    // Half a second of pre-delay plus a margin of 16 samples, for example 24016 samples at 48 kHz.
    const int preDelaySize = (int) std::ceil (0.5 * sampleRate) + 16;
    preDelayLeft.resize (preDelaySize);
    preDelayRight.resize (preDelaySize);

    for (auto& pre : preBlocks)
        pre.prepare (sampleRate);

    unitBlend.reset ((int) std::floor (0.025 * sampleRate));

    // The sets are prepared only for the algorithm types in typeMask, which decides which programs
    // play.
    setA.prepare (sampleRate, typeMask);
    setB.prepare (sampleRate, typeMask);

    setSmootherRamps();

    prepared = true;
    // The parameters are sanitised again now that the sets are prepared. They are then applied at
    // once, and resetAll loads both sets with the result.
    params = sanitiseParameters (params);
    applyParameters (true);
    resetAll();
}

void ReverbBank::setSmootherRamps() noexcept
{
    for (int i = 0; i < numSmoothers; ++i)
        smoothers[(size_t) i].reset ((int) std::floor (sampleRate * smootherRampSeconds[i]));
}

void ReverbBank::setSmoother (int index, float value, bool immediate) noexcept
{
    auto& s = smoothers[(size_t) index];

    // Jumping sets both current and target, so no ramp follows.
    if (immediate)
        s.setCurrentAndTargetValue (value);
    else
        s.setTargetValue (value);
}

void ReverbBank::setParameters (const ReverbParameters& newParams) noexcept
{
    params = sanitiseParameters (newParams);

    if (prepared)
        applyParameters (false);
}

void ReverbBank::setParametersAndResetAll (const ReverbParameters& newParams) noexcept
{
    params = sanitiseParameters (newParams);

    // Targets only, and no program change is started: resetAll below loads the program into both
    // sets and snaps every smoother.
    if (prepared)
        applyParameters (false, false);

    resetAll();
}

void ReverbBank::applyParameters (bool immediate, bool startChanges) noexcept
{
    // Kept for later setProgram calls during program changes and resets.
    sizeFactor = bankSizeFactor (params.sizePercent);
    const auto& voicing = modeVoicing (params.mode);

    setSmoother (mixIndex, params.mix, immediate);
    setSmoother (decayIndex, params.decaySeconds, immediate);
    setSmoother (diffusionIndex, params.diffusionPercent / 100.0f, immediate);
    setSmoother (sizeIndex, sizeFactor, immediate);
    setSmoother (earlyIndex, params.earlyPercent / 100.0f, immediate);
    setSmoother (lateIndex, params.latePercent / 100.0f, immediate);
    setSmoother (modRateIndex, params.modRateHz, immediate);
    setSmoother (modDepthIndex, params.modDepthPercent / 100.0f, immediate);
    // Turns the high decay in dB into a ratio through 10^(dB/60). For example, -6 dB gives about
    // 0.794.
    setSmoother (highDecayIndex, std::pow (10.0f, params.highDecayDb / 60.0f), immediate);
    setSmoother (bassIndex, params.bassMultiplier, immediate);
    // Smoothed as a square root and squared back in nextControls. For example, 1500 Hz gives 0.5,
    // which comes back as 0.25 x 6000 = 1500 Hz.
    setSmoother (dampingRootIndex, std::sqrt (params.dampingHz / 6000.0f), immediate);
    setSmoother (crossoverIndex, params.crossoverHz, immediate);

    const float nyquistLimit = 0.45f * (float) sampleRate;
    // The low-pass is scaled by the mode, then held between 400 Hz and 0.45 of the rate. For
    // example, 10 kHz in mode 2 gives 5.8 kHz.
    const float lowPassHz =
        std::clamp (std::clamp (params.lowPassHz * voicing.lowPassFactor, 400.0f, nyquistLimit), 5.0f, nyquistLimit);
    const float highPassHz = std::clamp (params.highPassHz, 5.0f, nyquistLimit);
    setSmoother (lowPassIndex, onePoleCoefficient (lowPassHz, sampleRate), immediate);
    setSmoother (highPassIndex, onePoleCoefficient (highPassHz, sampleRate), immediate);
    setSmoother (shapeIndex, shapeCurve (params.shapePercent), immediate);
    setSmoother (driveIndex, voicing.drive, immediate);
    setSmoother (depthFactorIndex, voicing.depthFactor, immediate);
    setSmoother (trimIndex, voicing.trim, immediate);

    // For example, 20 ms at 48 kHz gives 960 samples.
    preDelaySamples = params.preDelayMs * 0.001f * (float) sampleRate;
    preDelayLeft.setDelay (preDelaySamples, sampleRate, immediate);
    preDelayRight.setDelay (preDelaySamples, sampleRate, immediate);

    auto& active = activeIsA ? setA : setB;
    auto& other = activeIsA ? setB : setA;

    active.setSize (sizeFactor, immediate);

    // The idle set is resized only while a change uses it.
    if (changePhase != 0)
        other.setSize (sizeFactor, immediate);

    const int program = params.programIndex;

    // An immediate apply loads the program into both sets with no crossfade.
    if (immediate)
    {
        setA.setProgram (program, sizeFactor);
        setB.setProgram (program, sizeFactor);
        currentProgram = program;
    }
    else if (startChanges && (program != currentProgram || changePhase != 0))
    {
        // In phase 1 the incoming set is still silent, so the change can be redirected. Going back
        // to the heard program cancels it, a third program restarts it, and the same incoming
        // program lets it run on.
        if (changePhase == 1)
        {
            pendingValid = false;

            // Back to the program still heard: the incoming set was never audible.
            if (program == currentProgram)
                changePhase = 0;
            else if (program != other.getBankId())
                startProgramChange (program);
        }
        else if (changePhase == 2)
        {
            // A crossfade in progress is not interrupted. The program waits in pending and starts
            // when the fade ends, if it differs from the program then heard.
            pendingProgram = program;
            pendingValid = program != other.getBankId();
        }
        else
        {
            startProgramChange (program);
        }
    }

    active.setParameters (params, immediate);

    if (changePhase != 0)
        other.setParameters (params, false);

    // Each pre-block takes the calibration gain for its own set's program, the mode and the rate.
    for (int i = 0; i < 2; ++i)
    {
        const auto& set = i == 0 ? setA : setB;
        const float gain = calibrationGain (set.getBankId(), params.mode, sampleRate);
        auto& pre = preBlocks[(size_t) i];

        if (immediate)
            pre.loadCalibration (gain);
        else
            pre.setCalibrationTarget (gain);
    }
}

void ReverbBank::startProgramChange (int bankId) noexcept
{
    // The incoming set is the idle one, and its pre-block shares its index.
    auto& incoming = activeIsA ? setB : setA;
    auto& pre = preBlocks[activeIsA ? 1u : 0u];

    incoming.setProgram (bankId, sizeFactor);
    incoming.setParameters (params, false);
    incoming.reset();

    pre.loadProgram (bankId, params.mode, sampleRate);

    const auto info = getBankProgramInfo (incoming.getBankId());
    // The program's crossfadeMs becomes the number of samples the incoming set is held silent.
    holdRemaining = std::max (0, (int) (sampleRate * 0.001 * (double) info.crossfadeMs));

    // A program heard backwards is silent until its first slice is recorded: hold until then.
    if (incoming.getAlgorithmType() == 3 && type3::playsBackwards (incoming.getBaseId()))
        holdRemaining =
            std::max (holdRemaining, (int) ((double) std::clamp (params.decaySeconds, 0.1f, 2.4f) * sampleRate));

    fadePosition = 0.0f;
    changePhase = 1;
    // The next renderSets call captures the controls the outgoing set keeps.
    freezePending = true;
    // The crossfade lasts a quarter second, for example 12000 steps at 48 kHz.
    fadeStep = (float) (1.0 / std::max (sampleRate * 0.25, 1.0));
}

void ReverbBank::resetAll() noexcept
{
    preDelayLeft.clear (preDelaySamples);
    preDelayRight.clear (preDelaySamples);

    const int program = params.programIndex;

    for (auto* set : { &setA, &setB })
    {
        set->setProgram (program, sizeFactor);
        set->setParameters (params, false);
        set->reset();
    }

    // After a reset set A is active, no change is in progress and the fade counts as complete.
    activeIsA = true;
    changePhase = 0;
    holdRemaining = 0;
    fadePosition = 1.0f;
    pendingValid = false;
    currentProgram = program;

    for (auto& pre : preBlocks)
        pre.loadProgram (program, params.mode, sampleRate);

    // Every smoother jumps to its target.
    for (auto& s : smoothers)
        s.setCurrentAndTargetValue (s.getTargetValue());
}

float ReverbBank::nextControls (AlgorithmControls& controls, OutputControls& out) noexcept
{
    // Every smoother advances once per call. processSteadyStretch calls this once per stretch,
    // which is enough only because none of them is moving.
    const float mix = smoothers[mixIndex].getNextValue();

    controls.decaySeconds = smoothers[decayIndex].getNextValue();
    controls.diffusion = smoothers[diffusionIndex].getNextValue();
    controls.sizeFactor = smoothers[sizeIndex].getNextValue();
    controls.modRateHz = smoothers[modRateIndex].getNextValue();
    const float depth = smoothers[modDepthIndex].getNextValue();
    controls.highDecayRatio = smoothers[highDecayIndex].getNextValue();
    controls.bassMultiplier = smoothers[bassIndex].getNextValue();
    controls.dampingRoot = smoothers[dampingRootIndex].getNextValue();
    controls.dampingHz = controls.dampingRoot * controls.dampingRoot * 6000.0f;
    controls.crossoverHz = smoothers[crossoverIndex].getNextValue();
    controls.shape = smoothers[shapeIndex].getNextValue();

    out.earlyLevel = smoothers[earlyIndex].getNextValue();
    out.lateLevel = smoothers[lateIndex].getNextValue();
    out.unitBlend = unitBlend.getNextValue();
    out.lowPassCoef = smoothers[lowPassIndex].getNextValue();
    out.highPassCoef = smoothers[highPassIndex].getNextValue();
    out.drive = smoothers[driveIndex].getNextValue();
    // The mode's depth factor scales the modulation depth.
    controls.modDepth = depth * smoothers[depthFactorIndex].getNextValue();
    out.outputTrim = smoothers[trimIndex].getNextValue();
    return mix;
}

void ReverbBank::updateMixGains (float mix) noexcept
{
    // The mix is mostly still: its equal-power gains are worked out when it moves.
    if (! (mix == mixCache))
    {
        mixCache = mix;
        const float m = std::clamp (mix, 0.0f, 1.0f) * halfPi;
        wetGainCache = std::sin (m);
        dryGainCache = std::cos (m);
    }
}

std::pair<float, float> ReverbBank::processSample (float inLeft, float inRight) noexcept
{
    if (! prepared)
        return { 0.0f, 0.0f };

    // The read comes before the write, the same order preDelayStretch keeps, so the block path
    // gives the same samples.
    const float a = preDelayLeft.read (0.0f, true);
    const float b = preDelayRight.read (0.0f, true);
    preDelayLeft.line.write (inLeft);
    preDelayRight.line.write (inRight);

    AlgorithmControls controls;
    OutputControls out;
    const float mix = nextControls (controls, out);

    const auto wet = renderSets (a, b, controls, out);
    updateMixGains (mix);

    const float left = wetGainCache * wet.first + dryGainCache * inLeft;
    const float right = wetGainCache * wet.second + dryGainCache * inRight;
    // A non-finite output is replaced by 0 rather than passed on.
    return { std::isfinite (left) ? left : 0.0f, std::isfinite (right) ? right : 0.0f };
}

bool ReverbBank::isSteady() const noexcept
{
    // A stretch needs every control to hold still and no program change in progress.
    if (changePhase != 0 || unitBlend.isSmoothing())
        return false;

    for (const auto& s : smoothers)
        if (s.isSmoothing())
            return false;

    return true;
}

namespace
{
/** The pre-delay of a stretch: each sample read before its input is written, as per sample. */
void preDelayStretch (CrossfadeDelay& delay, const float* in, float* out, int count) noexcept
{
    // While the delay length crossfades, each sample needs its own read.
    if (delay.isFading())
    {
        for (int i = 0; i < count; ++i)
        {
            out[i] = delay.read (0.0f, true);
            delay.line.write (in[i]);
        }

        return;
    }

    // The length holds still: one read position for the whole stretch.
    const auto at = delay.line.cubicTap (delay.getCurrentLength());

    // If a cubic run cannot be read, the loop below reads sample by sample from the same fixed
    // position.
    if (delay.line.canReadCubicRun (at, count))
    {
        delay.line.readCubicRun (at, out, count);
        delay.line.writeRun (in, count);
        return;
    }

    for (int i = 0; i < count; ++i)
    {
        out[i] = delay.line.readCubic (at);
        delay.line.write (in[i]);
    }
}
} // namespace

void ReverbBank::processSteadyStretch (float* left, float* right, int count) noexcept
{
    constexpr int maxLength = AlgorithmOutputBlock::maxLength;
    // These arrays sit on the stack, sized for the longest stretch, which processBlock never
    // exceeds.
    float a[maxLength], b[maxLength];
    preDelayStretch (preDelayLeft, left, a, count);
    preDelayStretch (preDelayRight, right, b, count);

    // No smoother moves: these are the controls of every sample of the stretch.
    AlgorithmControls controls;
    OutputControls out;
    const float mix = nextControls (controls, out);

    auto& active = activeIsA ? setA : setB;
    auto& activePre = preBlocks[activeIsA ? 0u : 1u];

    AlgorithmOutputBlock outputs;
    // A steady stretch has no program change, so only the active set renders.
    active.processBlock (a, b, controls, outputs, count);

    float wetLeft[maxLength], wetRight[maxLength];
    activePre.processBlock (outputs, count, active.getAlgorithmType(), active.getBaseId(), controls, out,
                            modulationUnitsEnabled, wetLeft, wetRight);

    updateMixGains (mix);

    for (int i = 0; i < count; ++i)
    {
        const float l = wetGainCache * wetLeft[i] + dryGainCache * left[i];
        const float r = wetGainCache * wetRight[i] + dryGainCache * right[i];
        left[i] = std::isfinite (l) ? l : 0.0f;
        right[i] = std::isfinite (r) ? r : 0.0f;
    }
}

void ReverbBank::processBlock (float* left, float* right, int count) noexcept
{
    if (! prepared)
    {
        std::fill (left, left + std::max (count, 0), 0.0f);
        std::fill (right, right + std::max (count, 0), 0.0f);
        return;
    }

    // isSteady is checked again before each stretch or single sample, so a ramp that starts or
    // ends mid-block switches path at that point.
    for (int start = 0; start < count;)
    {
        if (isSteady())
        {
            const int n = std::min (count - start, AlgorithmOutputBlock::maxLength);
            processSteadyStretch (left + start, right + start, n);
            start += n;
        }
        else
        {
            // Single samples are processed in place, each replacing its own input.
            std::tie (left[start], right[start]) = processSample (left[start], right[start]);
            ++start;
        }
    }
}

std::pair<float, float> ReverbBank::renderSet (AlgorithmSet& set, BankPreBlock& pre, float inLeft, float inRight,
                                               const AlgorithmControls& controls,
                                               const OutputControls& outputControls) noexcept
{
    const auto outputs = set.process (inLeft, inRight, controls);
    return pre.process (outputs, set.getAlgorithmType(), set.getBaseId(), controls, outputControls,
                        modulationUnitsEnabled);
}

std::pair<float, float> ReverbBank::renderSets (float a, float b, const AlgorithmControls& controls,
                                                const OutputControls& out) noexcept
{
    auto& active = activeIsA ? setA : setB;
    auto& other = activeIsA ? setB : setA;
    auto& activePre = preBlocks[activeIsA ? 0u : 1u];
    auto& otherPre = preBlocks[activeIsA ? 1u : 0u];

    if (changePhase == 0)
        return renderSet (active, activePre, a, b, controls, out);

    // The outgoing set keeps the controls it had when the change began.
    if (freezePending)
    {
        frozenControls = controls;
        freezePending = false;
    }

    if (changePhase == 1)
    {
        // Only the outgoing set is heard. The incoming set already runs on the live controls, so
        // it builds up its response while silent, and holdRemaining counts down one per sample.
        const auto heard = renderSet (active, activePre, a, b, frozenControls, out);
        renderSet (other, otherPre, a, b, controls, out);

        if (--holdRemaining <= 0)
            changePhase = 2;

        return heard;
    }

    const float s = smoothstep (std::clamp (fadePosition, 0.0f, 1.0f));
    // The outgoing set's input is scaled by 1 - s as well as its output, so it is fed less and
    // less as the fade goes on.
    const auto oldOut = renderSet (active, activePre, a * (1.0f - s), b * (1.0f - s), frozenControls, out);
    const auto newOut = renderSet (other, otherPre, a, b, controls, out);
    const std::pair<float, float> result { s * newOut.first + (1.0f - s) * oldOut.first,
                                           s * newOut.second + (1.0f - s) * oldOut.second };

    fadePosition += fadeStep;

    if (fadePosition >= 1.0f)
    {
        // At the end of the fade the incoming set becomes the active one, and a pending program
        // starts a new change.
        activeIsA = ! activeIsA;
        currentProgram = (activeIsA ? setA : setB).getBankId();
        changePhase = 0;

        const bool startPending = pendingValid && pendingProgram != currentProgram;
        pendingValid = false;

        if (startPending)
            startProgramChange (pendingProgram);
    }

    return result;
}
} // namespace zel
