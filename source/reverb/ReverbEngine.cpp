/*
 * Turns a stereo or mono block into reverb in four steps: an input stage (tilt split and mid/side
 * width), a diffuser blended in with per-program weights, one of two reverb kinds (the early/late
 * unit for programs 0..18, the bank for 19..769), and an output stage with width, equal-power mix
 * and level. The steps hand data to each other through shared work buffers: inputCopy keeps the
 * dry input, undiffused and diffused feed the blend, and amountPerSample carries the diffuser's
 * amount. Switching between kinds holds the incoming kind silently, then fades to it with equal
 * power, and a program chosen meanwhile waits as pending. prepare must run before process does
 * anything.
 */
#include "reverb/ReverbEngine.h"

#include "reverb/ReverbMath.h"
#include "reverb/ReverbProgramTable.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

namespace zel
{
namespace
{
constexpr float halfPi = 1.5707963267948966f;
// Programs below this belong to the early/late kind, those from it on to the bank; the bank's own
// program index is program - 19.
constexpr int firstBankProgram = 19;
constexpr int lastProgram = 769;

/** A one-pole at 800 Hz splits the tilt's two bands. */
constexpr double tiltSplitRadians = 5026.5483;

// An inclusive range of programs with its blend weights: at full diffuser amount, undiffused
// scales the dry path and diffused the diffused path.
struct BlendRow
{
    int first, last;
    float undiffused, diffused;
};

// clang-format off
    /** The diffusion blend of the bank programs, after the special cases. */
    constexpr BlendRow bankBlendRows[] {
        // programs    u      d
        { 19,  30,     0.42f, 0.96f },
        { 31,  40,     0.48f, 0.92f },
        { 41,  62,     0.34f, 1.08f },
        { 63,  68,     0.5f,  0.9f  },
        { 69,  91,     0.54f, 0.9f  },
        { 92,  94,     0.34f, 1.05f },
        { 95,  107,    0.5f,  0.86f },
        { 108, 117,    0.18f, 1.18f },
        { 118, 122,    0.4f,  1.02f },
        { 123, 125,    0.26f, 1.14f },
        { 126, 126,    0.28f, 1.12f },
        { 127, 127,    0.46f, 0.94f },
        { 128, 143,    0.4f,  0.98f },
        { 144, 159,    0.46f, 0.94f },
        { 160, 193,    0.32f, 1.1f  },
        { 194, 217,    0.48f, 0.92f },
        { 218, 255,    0.54f, 0.9f  },
        { 256, 265,    0.3f,  1.1f  },
        { 266, 283,    0.48f, 0.88f },
        { 284, 359,    0.42f, 1.0f  },
        { 360, 383,    0.18f, 1.2f  },
        { 384, 479,    0.26f, 1.16f },
        { 480, 511,    0.14f, 1.26f },
    };
// clang-format on
} // namespace

//==============================================================================
bool ReverbEngine::programUsesDiffusion (int program) noexcept
{
    // Below 19, only program 6 takes the diffuser; 768 and 769 always do.
    if (program == 6 || program == 768 || program == 769)
        return true;

    // The named programs (512..767) never do.
    if (program < firstBankProgram || program > 511)
        return false;

    // A bank program keeps its diffuser only when its base id is one of these eight.
    switch (getBaseProgramId (program - firstBankProgram))
    {
        case 45:
        case 47:
        case 48:
        case 49:
        case 99:
        case 100:
        case 101:
        case 102:
            return true;
        default:
            return false;
    }
}

std::pair<float, float> ReverbEngine::diffusionBlendWeights (int program) noexcept
{
    // The pair {1, 0} makes the blend pass the undiffused path unchanged at any amount: f stays 1,
    // e stays 0 and the norm is 1.
    if (program == 768 || program == 769)
        return { 1.0f, 0.0f };
    // The named programs fall into three blend groups, starting at 512, 576 and 640.
    if (program >= 512 && program <= 575)
        return { 0.68f, 0.7f };
    if (program >= 576 && program <= 639)
        return { 0.52f, 0.88f };
    if (program >= 640)
        return { 0.48f, 0.92f };
    if (programUsesDiffusion (program))
        return { 1.0f, 0.0f };

    switch (program)
    {
        case 3:
        case 5:
        case 13:
        case 18:
            return { 0.62f, 0.78f };
        case 7:
        case 11:
        case 14:
        case 15:
            return { 0.24f, 1.12f };
        default:
            break;
    }

    // The early/late programs not listed above.
    if (program < firstBankProgram)
        return { 0.42f, 1.0f };

    // The rows cover 19..511 without a gap; the first row that contains the program gives its
    // weights.
    for (const auto& row : bankBlendRows)
        if (program >= row.first && program <= row.last)
            return { row.undiffused, row.diffused };

    return { 0.42f, 1.0f };
}

ReverbParameters ReverbEngine::makeBankParameters (const ReverbParameters& b, int program) noexcept
{
    ReverbParameters p = b;
    // The bank always runs fully wet; the engine mixes.
    p.mix = 1.0f;
    // Only programs that take the diffuser pass the diffusion percent on to the kind; every other
    // program gets 0.
    p.diffusionPercent = programUsesDiffusion (program) ? b.diffusionPercent : 0.0f;
    // Engine program 19 is bank index 0; the clamp keeps the index inside the bank's range.
    p.programIndex = std::clamp (program - firstBankProgram, 0, ReverbProgramRange::numBankPrograms - 1);
    p.mode = std::clamp (b.mode, 0, 2);
    return p;
}

ReverbParameters ReverbEngine::makeEarlyLateParameters (const ReverbParameters& b, int program) noexcept
{
    ReverbParameters p = b;
    p.mix = 1.0f;
    p.diffusionPercent = programUsesDiffusion (program) ? b.diffusionPercent : 0.0f;
    // The early/late kind takes the engine program itself, limited to 0..18.
    p.programIndex = std::clamp (program, 0, firstBankProgram - 1);
    p.mode = std::clamp (b.mode, 0, 2);
    return p;
}

ReverbParameters ReverbEngine::sanitiseParameters (const ReverbParameters& b) const noexcept
{
    // The engine defaults are the fallback for each field sanitised below.
    const auto d = ReverbParameters::engineDefaults();
    ReverbParameters s = b;
    sanitiseSharedParameters (s, d);
    s.outputLevelDb = sanitiseParameter (b.outputLevelDb, -24.0f, 12.0f, d.outputLevelDb);
    s.widthPercent = sanitiseParameter (b.widthPercent, 0.0f, 200.0f, d.widthPercent);
    s.tilt = sanitiseParameter (b.tilt, 0.0f, 100.0f, d.tilt);
    s.programId = std::clamp (b.programId, 0, lastProgram);

    // Without the early/late kind, any program below 19 becomes the first bank program.
    if (! earlyLateAllowed && s.programId < firstBankProgram)
        s.programId = firstBankProgram;

    s.mode = std::clamp (b.mode, 0, 2);
    return s;
}

//==============================================================================
void ReverbEngine::prepare (double newSampleRate, int newMaxBlockSize)
{
    // A non-finite rate falls back to 44.1 kHz; any other rate is limited to 8..768 kHz.
    sampleRate = std::isfinite (newSampleRate) ? std::clamp (newSampleRate, 8000.0, 768000.0) : 44100.0;
    maxBlockSize = std::clamp (newMaxBlockSize, 1, 1048576);

    // The early/late kind is prepared only when it is allowed; resetStage and processKind check
    // isPrepared, so an unprepared kind is skipped.
    if (earlyLateAllowed)
        earlyLate.prepare (sampleRate, maxBlockSize);

    bank.prepare (sampleRate, maxBlockSize);

    // Two channels of maxBlockSize samples each; processChunk never hands processBlock a longer
    // block.
    for (auto* work : { &kindOutput, &nextKindOutput, &inputCopy, &undiffused, &diffused })
        work->setSize (2, maxBlockSize, false, true, false);

    amountPerSample.assign ((size_t) maxBlockSize, 0.0f);

    diffuser.prepare (sampleRate);
    // One-pole coefficient exp(-w / fs): at 48 kHz, exp(-5026.5 / 48000) ≈ 0.9006.
    tiltPole = (float) std::exp (-tiltSplitRadians / std::max (sampleRate, 1.0));

    // Ramp lengths are whole samples: 0.03 s at 48 kHz is 1440 steps.
    const auto ramp = [this] (Smoother& s, double seconds) { s.reset ((int) std::floor (seconds * sampleRate)); };
    ramp (mixSmoother, 0.03);
    ramp (sideSmoother, 0.04);
    ramp (widthSmoother, 0.04);
    ramp (tiltSmoother, 0.055);
    ramp (levelSmoother, 0.03);

    prepared = true;
    // The stored record is sanitised again before reset places both kinds on its program.
    parameters = sanitiseParameters (parameters);
    reset();
}

void ReverbEngine::reset() noexcept
{
    // The order matters: stage 0 sets the programs and the kinds' parameters, stages 1 and 2 clear
    // the kinds' memory, and stage 3 clears the engine's own state; stages 2 and 3 rely on what
    // stage 0 has set.
    for (int stage = 0; stage < 4; ++stage)
        resetStage (stage);
}

void ReverbEngine::resetStage (int stage) noexcept
{
    switch (stage)
    {
        case 0:
        {
            const int p = parameters.programId;
            currentProgram = nextProgram = pendingProgram = p;
            currentIsBank = nextIsBank = p >= firstBankProgram;
            pendingValid = false;
            fadePhase = 0;
            holdSamples = 0;
            fadeRamp = 1.0f;
            fadeStep = 1.0f;
            // The kind that is not playing still holds a valid program (early/late 0 or bank 19),
            // so it can be faded to later.
            earlyLate.setParameters (makeEarlyLateParameters (parameters, currentIsBank ? 0 : p));
            bank.setParameters (makeBankParameters (parameters, currentIsBank ? p : firstBankProgram));
            break;
        }

        case 1:
            if (earlyLate.isPrepared())
                earlyLate.reset();
            break;

        case 2:
            bank.resetAll();
            break;

        case 3:
            diffuser.clear();
            tiltStateL = tiltStateR = 0.0f;
            // Immediate: the smoothers and the diffuser jump to their targets, so nothing ramps
            // after a reset.
            updateSmoothers (true);
            kindIsBank = currentIsBank;
            kindFadeRunning = false;
            // While this holds, setParameters jumps straight to a new program of the same kind
            // instead of fading; the first non-zero input sample clears it.
            silentSinceReset = true;
            break;

        default:
            break;
    }
}

void ReverbEngine::updateSmoothers (bool immediate) noexcept
{
    const auto& p = parameters;
    const float outputGain = gainFromDb (p.outputLevelDb);
    // Stereo input gets a side gain of 1.15; mono input gets 0, which collapses both sides to mid.
    const float side = p.stereoInput ? 1.15f : 0.0f;
    const float amount = std::clamp (p.diffusionPercent * 0.01f, 0.0f, 1.0f);
    // The diffuser time follows the decay at 600 ms per second, limited to 18..447 ms: a 0.5 s
    // decay gives 300 ms, and any decay above about 0.745 s gives 447 ms.
    const float timeMs = std::clamp (std::max (p.decaySeconds, 0.0f) * 600.0f, 18.0f, 447.0f);

    diffuser.setTargets (amount, timeMs);

    const std::pair<Smoother*, float> targets[] { { &mixSmoother, p.mix },
                                                  { &sideSmoother, side },
                                                  { &widthSmoother, p.widthPercent * 0.01f },
                                                  { &tiltSmoother, p.tilt },
                                                  { &levelSmoother, outputGain } };

    for (const auto& [smoother, value] : targets)
    {
        if (immediate)
            smoother->setCurrentAndTargetValue (value);
        else
            smoother->setTargetValue (value);
    }

    if (immediate)
        diffuser.snapToTargets();
}

void ReverbEngine::setParameters (const ReverbParameters& block) noexcept
{
    // Stored even before prepare; prepare sanitises it again and applies it.
    parameters = sanitiseParameters (block);

    if (! prepared)
        return;

    updateSmoothers (false);

    const int p = parameters.programId;
    const bool bankProgram = p >= firstBankProgram;

    if (fadePhase == 0)
    {
        // A program of the other kind starts the hold-then-fade between kinds.
        if (bankProgram != currentIsBank)
        {
            startKindCrossfade (p);
        }
        else if (silentSinceReset && p != currentProgram)
        {
            // Nothing has been heard since the reset: start on the new program instead of fading to it.
            currentProgram = nextProgram = pendingProgram = p;

            // For the bank, setParametersAndResetAll skips the bank's own program change;
            // early/late is set and then cleared.
            if (currentIsBank)
            {
                bank.setParametersAndResetAll (makeBankParameters (parameters, p));
            }
            else
            {
                applyProgram (false, parameters, p);

                if (earlyLate.isPrepared())
                    earlyLate.reset();
            }

            // Snaps the smoothers as well, so the new program starts at its values.
            updateSmoothers (true);
        }
        else
        {
            // Same kind, and audio has been heard: the kind itself takes the change; the bank
            // starts its own program change for a new bank id.
            currentProgram = p;
            applyProgram (currentIsBank, parameters, p);
        }

        return;
    }

    // During a kind crossfade both kinds take the new values; the program waits for its end.
    const int earlyLateProgramNow = ! currentIsBank ? currentProgram : (! nextIsBank ? nextProgram : 0);
    earlyLate.setParameters (makeEarlyLateParameters (parameters, earlyLateProgramNow));
    const int bankProgramNow = currentIsBank ? currentProgram : (nextIsBank ? nextProgram : firstBankProgram);
    bank.setParameters (makeBankParameters (parameters, bankProgramNow));

    // Only the latest request waits: asking again for the incoming program drops any pending one,
    // and a newer request replaces an older one.
    if (p == nextProgram)
    {
        pendingValid = false;
    }
    else
    {
        pendingProgram = p;
        pendingValid = true;
    }
}

void ReverbEngine::applyProgram (bool bankKind, const ReverbParameters& block, int program) noexcept
{
    if (bankKind)
        bank.setParameters (makeBankParameters (block, program));
    else
        earlyLate.setParameters (makeEarlyLateParameters (block, program));
}

void ReverbEngine::startKindCrossfade (int program) noexcept
{
    // next and pending both point at the target, so a later request for the same program just
    // clears pending.
    nextProgram = pendingProgram = program;
    nextIsBank = program >= firstBankProgram;
    pendingValid = false;

    // The kind now playing keeps its program with the new values.
    applyProgram (currentIsBank, parameters, currentProgram);

    // The incoming kind starts from silence.
    if (nextIsBank)
    {
        bank.setParametersAndResetAll (makeBankParameters (parameters, program));
    }
    else
    {
        earlyLate.setParameters (makeEarlyLateParameters (parameters, program));

        if (earlyLate.isPrepared())
            earlyLate.reset();
    }

    // The incoming kind is silent until the hold ends.
    fadeRamp = 0.0f;
    fadePhase = 1;
    // Hold 80 ms, then fade over 150 ms: at 48 kHz that is 3840 held samples and a fadeStep of 1 /
    // 7200.
    holdSamples = std::max (1, (int) (sampleRate * 0.08));
    fadeStep = (float) (1.0 / std::max (sampleRate * 0.15, 1.0));
    kindFadeRunning = true;
}

//==============================================================================
void ReverbEngine::process (juce::AudioBuffer<float>& buffer) noexcept
{
    processChunk (buffer, 0, buffer.getNumSamples());
}

void ReverbEngine::processChunk (juce::AudioBuffer<float>& buffer, int startSample, int numSamples) noexcept
{
    if (! prepared || buffer.getNumChannels() < 1)
        return;

    // Never trust the range: cut it to the buffer, and split what the work buffers cannot hold.
    const int total = buffer.getNumSamples();
    const int start = std::clamp (startSample, 0, total);
    const auto requestedEnd = (long long) startSample + (long long) std::max (numSamples, 0);
    // The end is worked out in 64 bits so that startSample + numSamples cannot overflow. Example:
    // start 100 and numSamples 1000 on a 512-sample buffer run 100..512; a negative count runs
    // nothing.
    const int end = (int) std::clamp (requestedEnd, (long long) start, (long long) total);

    // Denormals are flushed for the whole chunk, across every block.
    juce::ScopedNoDenormals noDenormals;

    for (int s = start; s < end; s += maxBlockSize)
        processBlock (buffer, s, std::min (end - s, maxBlockSize));
}

void ReverbEngine::processBlock (juce::AudioBuffer<float>& buffer, int start, int count) noexcept
{
    const int channels = std::min (buffer.getNumChannels(), 2);

    processInputStage (buffer, start, count, channels);
    // The outgoing or only kind takes the blend weights of its own program; during a kind
    // crossfade the incoming kind blends the same diffused and undiffused buffers with its own
    // weights.
    blendDiffusion (diffusionBlendWeights (currentProgram), kindOutput, count, channels);

    if (fadePhase == 0)
    {
        processKind (currentIsBank, kindOutput, count, channels);
        processOutputStage (kindOutput, buffer, start, count, channels);
        return;
    }

    blendDiffusion (diffusionBlendWeights (nextProgram), nextKindOutput, count, channels);
    // Each kind processes its buffer in place, so kindOutput and nextKindOutput become wet
    // signals.
    processKind (currentIsBank, kindOutput, count, channels);
    processKind (nextIsBank, nextKindOutput, count, channels);

    if (fadePhase == 1)
    {
        // The incoming kind runs silently so that its lines are full when it becomes audible.
        processOutputStage (kindOutput, buffer, start, count, channels);
        // The hold counts down in whole blocks, so it can run up to one block minus a sample past
        // its length.
        holdSamples -= count;

        if (holdSamples <= 0)
        {
            fadePhase = 2;
            // The fade starts with the next block; this block is still wholly the outgoing kind.
            fadeRamp = 0.0f;
        }

        return;
    }

    for (int i = 0; i < count; ++i)
    {
        // Example at fadeRamp 0.5: sn = cs ≈ 0.707, their sum is ≈ 1.414, so norm ≈ 0.707 and each
        // kind is weighted 0.5.
        const float a = std::clamp (fadeRamp, 0.0f, 1.0f) * halfPi;
        const float sn = std::sin (a), cs = std::cos (a);
        // Never louder than the louder of the two at the middle of the fade.
        const float norm = 1.0f / std::max (sn + cs, 1.0f);

        for (int c = 0; c < channels; ++c)
        {
            auto* out = kindOutput.getWritePointer (c);
            out[i] = (sn * nextKindOutput.getSample (c, i) + cs * out[i]) * norm;
        }

        // fadeRamp can pass 1 in mid-block; the clamp then holds the remaining samples on the
        // incoming kind alone.
        fadeRamp += fadeStep;
    }

    processOutputStage (kindOutput, buffer, start, count, channels);

    // The kinds swap roles only at the end of a block.
    if (fadeRamp < 1.0f)
        return;

    currentIsBank = nextIsBank;
    currentProgram = nextProgram;
    fadeRamp = 1.0f;
    fadePhase = 0;
    kindIsBank = currentIsBank;
    kindFadeRunning = false;

    if (pendingValid)
    {
        pendingValid = false;
        // The stored record takes the pending program, so later calls and resets see it.
        parameters.programId = pendingProgram;

        // Same kind: the program is applied directly. Other kind: a new kind crossfade starts,
        // back to the kind that has just faded out.
        if ((pendingProgram >= firstBankProgram) == currentIsBank)
        {
            currentProgram = pendingProgram;
            applyProgram (currentIsBank, parameters, pendingProgram);
        }
        else
        {
            startKindCrossfade (pendingProgram);
        }
    }
}

void ReverbEngine::updateTiltGains (float t) noexcept
{
    // Gains are recomputed only when the tilt value changes.
    if (t != tiltCache)
    {
        tiltCache = t;
        // Tilt 50 is flat, with both gains at 0 dB. Moving off centre cuts both bands by up to 3
        // dB and splits them by 0.24 dB per step. Example: tilt 100 gives l = -3 and m = 12, so
        // the low band is at -15 dB and the high band at +9 dB.
        const float l = -std::abs (t - 50.0f) * 3.0f / 50.0f;
        const float m = (t - 50.0f) * 0.48f * 0.5f;
        tiltLowGain = gainFromDb (l - m);
        tiltHighGain = gainFromDb (l + m);
    }
}

void ReverbEngine::processInputStage (const juce::AudioBuffer<float>& buffer, int start, int count,
                                      int channels) noexcept
{
    const float q = tiltPole;
    const auto* inL = buffer.getReadPointer (0, start);
    // A mono buffer reads channel 0 for both sides.
    const auto* inR = buffer.getReadPointer (channels == 2 ? 1 : 0, start);

    // One band-split step; a bad sample resets the state instead of latching it.
    const auto tiltSample = [this, q] (float v, float& state)
    {
        // The low band is the one-pole state; the high band is the input minus that state.
        state = (1.0f - q) * v + q * state;

        if (! std::isfinite (state))
        {
            state = 0.0f;
            return 0.0f;
        }

        return finiteOr ((v - state) * tiltHighGain + state * tiltLowGain, 0.0f);
    };

    // The fast path serves only stereo input while tilt and side are both still.
    if (channels == 2 && ! tiltSmoother.isSmoothing() && ! sideSmoother.isSmoothing())
    {
        // Still smoothers: the same steps with the tilt gains and side gain taken once.
        updateTiltGains (tiltSmoother.getTargetValue());
        const float g = sideSmoother.getTargetValue();
        auto* upperL = undiffused.getWritePointer (0);
        auto* upperR = undiffused.getWritePointer (1);
        bool heard = false;

        // Bitwise OR, so the scan has no branch.
        for (int i = 0; i < count; ++i)
            heard = heard | (inL[i] != 0.0f) | (inR[i] != 0.0f);

        if (heard)
            silentSinceReset = false;

        // The dry input is kept for the output stage's mix.
        std::copy_n (inL, count, inputCopy.getWritePointer (0));
        std::copy_n (inR, count, inputCopy.getWritePointer (1));
        // The band splits without their per-sample check first: a non-finite state stays so to the
        // end, so finite states there mean no sample needed the check. Otherwise the block runs
        // again with it.
        float stateL = tiltStateL, stateR = tiltStateR;
        const float highGain = tiltHighGain, lowGain = tiltLowGain;

        for (int i = 0; i < count; ++i)
        {
            stateL = (1.0f - q) * inL[i] + q * stateL;
            stateR = (1.0f - q) * inR[i] + q * stateR;
            const float xt = finiteOr ((inL[i] - stateL) * highGain + stateL * lowGain, 0.0f);
            const float yt = finiteOr ((inR[i] - stateR) * highGain + stateR * lowGain, 0.0f);
            const float side = (xt - yt) * 0.5f * g;
            const float mid = (xt + yt) * 0.5f;
            upperL[i] = mid + side;
            upperR[i] = mid - side;
        }

        if (! std::isfinite (stateL) || ! std::isfinite (stateR))
        {
            stateL = tiltStateL;
            stateR = tiltStateR;

            for (int i = 0; i < count; ++i)
            {
                const float xt = tiltSample (inL[i], stateL);
                const float yt = tiltSample (inR[i], stateR);
                const float side = (xt - yt) * 0.5f * g;
                const float mid = (xt + yt) * 0.5f;
                upperL[i] = mid + side;
                upperR[i] = mid - side;
            }
        }

        tiltStateL = stateL;
        tiltStateR = stateR;
        // The whole block is diffused in one call after the split; blendDiffusion then reads
        // amountPerSample for these samples.
        diffuser.processBlock (upperL, upperR, diffused.getWritePointer (0), diffused.getWritePointer (1),
                               amountPerSample.data(), count);
        return;
    }

    // Per-sample path, taken while a smoother ramps or the input is mono.
    for (int i = 0; i < count; ++i)
    {
        const float x = inL[i];
        const float y = inR[i];

        if (x != 0.0f || y != 0.0f)
            silentSinceReset = false;

        inputCopy.setSample (0, i, x);

        if (channels == 2)
            inputCopy.setSample (1, i, y);

        updateTiltGains (tiltSmoother.getNextValue());

        const float xt = tiltSample (x, tiltStateL);
        // Mono: the right side copies the left, so side is 0 and both halves equal mid.
        const float yt = channels == 2 ? tiltSample (y, tiltStateR) : xt;

        const float g = sideSmoother.getNextValue();
        const float side = (xt - yt) * 0.5f * g;
        const float mid = (xt + yt) * 0.5f;

        if (channels == 2)
        {
            // Diffused for the whole block below.
            undiffused.setSample (0, i, mid + side);
            undiffused.setSample (1, i, mid - side);
        }
        else
        {
            // Mono is diffused per sample, and the diffuser's two outputs are averaged into the
            // single channel.
            const auto d = diffuser.processSample (mid + side, mid - side);
            amountPerSample[(size_t) i] = d.amount;
            undiffused.setSample (0, i, mid);
            diffused.setSample (0, i, (d.left + d.right) * 0.5f);
        }
    }

    if (channels == 2)
        diffuser.processBlock (undiffused.getReadPointer (0), undiffused.getReadPointer (1),
                               diffused.getWritePointer (0), diffused.getWritePointer (1), amountPerSample.data(),
                               count);
}

void ReverbEngine::blendDiffusion (std::pair<float, float> weights, juce::AudioBuffer<float>& out, int count,
                                   int channels) noexcept
{
    const auto [u, d] = weights;
    // The weights follow the diffuser's amount, which holds still except while it ramps.
    float a = std::numeric_limits<float>::quiet_NaN(), e = 0.0f, f = 1.0f, n = 1.0f;

    const float* amounts = amountPerSample.data();

    for (int i = 0; i < count;)
    {
        if (const float next = amounts[i]; next != a)
        {
            a = next;
            // Example with weights 0.42 and 1.0 at amount 1: e = 1, f = 0.42 and n = 1 /
            // sqrt(1.1764) ≈ 0.922. At amount 0: e = 0, f = 1 and n = 1, so only the dry path is
            // heard.
            e = std::sin (a * halfPi) * d;
            f = a * (u - 1.0f) + 1.0f;
            // The max with 1 keeps n at or below 1.
            n = 1.0f / std::sqrt (std::max (e * e + f * f, 1.0f));
        }

        // The run of samples at this amount, channel by channel.
        int end = i + 1;

        // Consecutive samples at the same amount share the weights computed above.
        while (end < count && amounts[end] == a)
            ++end;

        for (int c = 0; c < channels; ++c)
        {
            const float* wet = diffused.getReadPointer (c);
            const float* dry = undiffused.getReadPointer (c);
            float* o = out.getWritePointer (c);
            int k = i;

#if ZEL_REVERB_MATH_SSE
            const __m128 nv = _mm_set1_ps (n), ev = _mm_set1_ps (e), fv = _mm_set1_ps (f);

            // Four samples per step; the scalar loop below finishes the rest of the run.
            for (; k + 4 <= end; k += 4)
            {
                const __m128 sum =
                    _mm_add_ps (_mm_mul_ps (ev, _mm_loadu_ps (wet + k)), _mm_mul_ps (fv, _mm_loadu_ps (dry + k)));
                _mm_storeu_ps (o + k, flushNonFinite4 (_mm_mul_ps (nv, sum)));
            }
#endif

            for (; k < end; ++k)
                o[k] = finiteOr (n * (e * wet[k] + f * dry[k]), 0.0f);
        }

        i = end;
    }
}

void ReverbEngine::processKind (bool bankKind, juce::AudioBuffer<float>& io, int count, int channels) noexcept
{
    // A kind that is not prepared leaves the signal as it is.
    if (bankKind ? ! bank.isPrepared() : ! earlyLate.isPrepared())
        return;

    const auto run = [&] (auto& kind)
    {
        auto* left = io.getWritePointer (0);

        if (channels == 2)
        {
            auto* right = io.getWritePointer (1);

            for (int i = 0; i < count; ++i)
                std::tie (left[i], right[i]) = kind.processSample (left[i], right[i]);
        }
        else
        {
            for (int i = 0; i < count; ++i)
            {
                const auto [l, r] = kind.processSample (left[i], left[i]);
                left[i] = (l + r) * 0.5f;
            }
        }
    };

    // Stereo uses the kinds' block calls. Mono feeds its one channel to both inputs and averages
    // the two outputs.
    if (bankKind && channels == 2)
        bank.processBlock (io.getWritePointer (0), io.getWritePointer (1), count);
    else if (channels == 2)
        earlyLate.processBlock (io.getReadPointer (0), io.getReadPointer (1), io.getWritePointer (0),
                                io.getWritePointer (1), count);
    else if (bankKind)
        run (bank);
    else
        run (earlyLate);
}

void ReverbEngine::processOutputStage (const juce::AudioBuffer<float>& wet, juce::AudioBuffer<float>& buffer, int start,
                                       int count, int channels) noexcept
{
    auto* outL = buffer.getWritePointer (0, start);
    // A mono buffer gets no right output.
    auto* outR = channels == 2 ? buffer.getWritePointer (1, start) : nullptr;

    // The fast path serves only stereo, and only while width, mix and level are all still.
    if (outR != nullptr && ! widthSmoother.isSmoothing() && ! mixSmoother.isSmoothing()
        && ! levelSmoother.isSmoothing())
    {
        processSteadyOutput (wet, outL, outR, count);
        return;
    }

    for (int i = 0; i < count; ++i)
    {
        const float w = widthSmoother.getNextValue();
        const float mix = mixSmoother.getNextValue();
        const float level = levelSmoother.getNextValue();

        float wL = wet.getSample (0, i);
        // Mono skips the width step and uses its one channel.
        float wR = channels == 2 ? wet.getSample (1, i) : wL;

        if (channels == 2)
        {
            updateWidthGain (w);

            const float m = (wL + wR) * 0.5f;
            const float s = (wL - wR) * 0.5f * w;
            wL = (m + s) * outputWidthGain;
            wR = (m - s) * outputWidthGain;
        }

        updateMixGains (mix);

        // Level scales only the wet path; the dry path takes the cosine of the mix. At mix 0.5
        // both gains are ≈ 0.707, the wet one also times level.
        const float dryGain = outputDryGain, wetGain = level * outputWetSine;
        outL[i] = finiteOr (dryGain * inputCopy.getSample (0, i) + wetGain * wL, 0.0f);

        if (outR != nullptr)
            outR[i] = finiteOr (dryGain * inputCopy.getSample (1, i) + wetGain * wR, 0.0f);
    }
}

void ReverbEngine::updateWidthGain (float w) noexcept
{
    if (w != outputWidth)
    {
        outputWidth = w;
        // Widening above 1 is tempered: w = 2 gives 1 / sqrt(3 * 0.12 + 1) = 1 / sqrt(1.36) ≈
        // 0.857; at or below 1 the gain stays 1.
        outputWidthGain = w > 1.0f ? 1.0f / std::sqrt ((w * w - 1.0f) * 0.12f + 1.0f) : 1.0f;
    }
}

void ReverbEngine::updateMixGains (float mix) noexcept
{
    // The equal-power pair is recomputed only while the mix moves.
    if (mix != outputMix)
    {
        outputMix = mix;
        const float a = mix * halfPi;
        // Mix 0 gives dry 1 and wet 0; mix 1 gives dry ≈ 0 and wet 1.
        outputDryGain = std::cos (a);
        outputWetSine = std::sin (a);
    }
}

void ReverbEngine::processSteadyOutput (const juce::AudioBuffer<float>& wet, float* outL, float* outR,
                                        int count) noexcept
{
    // Still smoothers give their targets: the per-sample steps with the gains taken once.
    const float w = widthSmoother.getTargetValue();
    updateWidthGain (w);
    updateMixGains (mixSmoother.getTargetValue());
    const float widthGain = outputWidthGain, dryGain = outputDryGain;
    const float wetGain = levelSmoother.getTargetValue() * outputWetSine;
    const float* wetL = wet.getReadPointer (0);
    const float* wetR = wet.getReadPointer (1);
    const float* dryL = inputCopy.getReadPointer (0);
    const float* dryR = inputCopy.getReadPointer (1);
    int i = 0;

#if ZEL_REVERB_MATH_SSE
    const __m128 half = _mm_set1_ps (0.5f), wv = _mm_set1_ps (w), gv = _mm_set1_ps (widthGain);
    const __m128 dv = _mm_set1_ps (dryGain), ov = _mm_set1_ps (wetGain);

    // Four samples per step; the scalar loop below handles the remaining count % 4.
    for (; i + 4 <= count; i += 4)
    {
        const __m128 l = _mm_loadu_ps (wetL + i), r = _mm_loadu_ps (wetR + i);
        const __m128 m = _mm_mul_ps (_mm_add_ps (l, r), half);
        const __m128 s = _mm_mul_ps (_mm_mul_ps (_mm_sub_ps (l, r), half), wv);
        const __m128 yL = _mm_mul_ps (_mm_add_ps (m, s), gv);
        const __m128 yR = _mm_mul_ps (_mm_sub_ps (m, s), gv);
        _mm_storeu_ps (outL + i,
                       flushNonFinite4 (_mm_add_ps (_mm_mul_ps (dv, _mm_loadu_ps (dryL + i)), _mm_mul_ps (ov, yL))));
        _mm_storeu_ps (outR + i,
                       flushNonFinite4 (_mm_add_ps (_mm_mul_ps (dv, _mm_loadu_ps (dryR + i)), _mm_mul_ps (ov, yR))));
    }
#endif

    // Same steps one sample at a time: the tail after the SIMD loop, or the whole block without
    // SSE.
    for (; i < count; ++i)
    {
        const float m = (wetL[i] + wetR[i]) * 0.5f;
        const float s = (wetL[i] - wetR[i]) * 0.5f * w;
        const float yL = (m + s) * widthGain;
        const float yR = (m - s) * widthGain;
        outL[i] = finiteOr (dryGain * dryL[i] + wetGain * yL, 0.0f);
        outR[i] = finiteOr (dryGain * dryR[i] + wetGain * yR, 0.0f);
    }
}
} // namespace zel
