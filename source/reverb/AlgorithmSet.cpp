/*
 * Holds eleven reverb algorithm types and runs the one named by the selected bank program,
 * optionally wrapped in a program variation. prepare sets up only the types allowed by both its
 * mask and builtTypes. setProgram picks the type, its voicing and the variation, and setSize and
 * setParameters adjust them afterwards. process works one sample at a time, while processBlock
 * runs a whole stretch through the type. For programs with a variation, both apply input width,
 * early and late scaling, two motion oscillators, an optional modulated feedback enhancer on the
 * late pair, and output width and balance. Both paths share the type's state, the enhancer delays,
 * the filter states and the four oscillators, stepping them in sample order.
 */
#include "reverb/AlgorithmSet.h"

#include "reverb/ReverbMath.h"

#include <algorithm>
#include <cmath>

namespace zel
{
namespace
{
using namespace ReverbProgramRange;

// The start settings of one oscillator in lfos: a seed offset, two start phases and two rate
// ratios.
struct LfoSetup
{
    std::uint32_t seedOffset;
    float phaseA, phaseB, ratioA, ratioB;
};

// Motion A, motion B, enhancer A, enhancer B; phase B is phase A x 0.618034.
// clang-format off
    constexpr LfoSetup lfoSetups[AlgorithmSet::numEnhancerLfos] {
        // seed     phase A  phase B      ratio A ratio B
        { 0x7929u,  0.31f,   0.19159055f, 0.43f,  0.17f },
        { 0x2BB49u, 1.79f,   1.1062808f,  0.37f,  0.23f },
        { 0x16389u, 0.91f,   0.56241095f, 0.29f,  0.11f },
        { 0x39DD8u, 2.37f,   1.4647405f,  0.23f,  0.13f },
    };
// clang-format on

/** A type's voicing comes from its base id; the room and tank types play the named record itself
    (their programs carry no variation, so the size is the plain size factor). */
template <typename Type> void loadProgram (Type& type, int, int baseId, float size) noexcept
{
    // Generic types get the base id and the scaled size, whereas TableAlgorithm loads the record
    // of the full bank id.
    type.setProgram (baseId, size);
}

void loadProgram (TableAlgorithm& type, int bankId, int, float size) noexcept
{
    type.loadRecord (bankId, size);
}

/** count samples through a type, one by one; types with a block form of their own take it. */
template <typename Type>
void processStretch (Type& type, const float* inLeft, const float* inRight, const AlgorithmControls& controls,
                     AlgorithmOutputBlock& out, int count) noexcept
{
    // The fallback for types with only a per-sample process, storing each sample's outputs at
    // index i. count must not exceed maxLength.
    for (int i = 0; i < count; ++i)
        out.set (i, type.process (inLeft[i], inRight[i], controls));
}

void processStretch (AlgorithmType1& type, const float* inLeft, const float* inRight, const AlgorithmControls& controls,
                     AlgorithmOutputBlock& out, int count) noexcept
{
    type.processBlock (inLeft, inRight, controls, out, count);
}

void processStretch (AlgorithmType2& type, const float* inLeft, const float* inRight, const AlgorithmControls& controls,
                     AlgorithmOutputBlock& out, int count) noexcept
{
    type.processBlock (inLeft, inRight, controls, out, count);
}

void processStretch (AlgorithmType4& type, const float* inLeft, const float* inRight, const AlgorithmControls& controls,
                     AlgorithmOutputBlock& out, int count) noexcept
{
    type.processBlock (inLeft, inRight, controls, out, count);
}

/** The early-late type takes its settings from setParameters, not from the controls. */
void processStretch (EarlyLateReverb& type, const float* inLeft, const float* inRight, const AlgorithmControls&,
                     AlgorithmOutputBlock& out, int count) noexcept
{
    // The summed outputs are scratch; only the split outputs written into out are kept.
    float sumLeft[AlgorithmOutputBlock::maxLength], sumRight[AlgorithmOutputBlock::maxLength];
    type.processBlock (inLeft, inRight, sumLeft, sumRight, count, &out);
}

[[gnu::always_inline]] inline void stereoWidth (float& left, float& right, float width) noexcept
{
    // Width 0 collapses the pair to mid, 1 leaves it unchanged and 2 doubles the side. Above 1,
    // both sides are scaled down by e: at w = 2, e = 1 / sqrt (3 x 0.16 + 1) = 0.822. Non-finite
    // results become 0.
    const float w = clampFinite (width, 0.0f, 2.0f);
    const float e = w <= 1.0f ? 1.0f : 1.0f / std::sqrt ((w * w - 1.0f) * 0.16f + 1.0f);
    const float mid = (left + right) * 0.5f;
    const float side = (left - right) * 0.5f * w;
    left = finiteOr ((mid + side) * e, 0.0f);
    right = finiteOr ((mid - side) * e, 0.0f);
}
/** The variation's widths and balance for one sample, the motion oscillators at a and b. */
[[gnu::always_inline]] inline void finishWidths (const ProgramVariation& v, float& earlyLeft, float& earlyRight,
                                                 float& lateLeft, float& lateRight, float a, float b) noexcept
{
    // The difference of the two motion oscillators swings the width, the late pair by 0.34 per
    // unit against the early pair's 0.18.
    const float motion = (a - b) * v.motionAmount * 0.5f;
    stereoWidth (earlyLeft, earlyRight, (motion * 0.18f + 1.0f) * v.outputWidth);
    stereoWidth (lateLeft, lateRight, (motion * 0.34f + 1.0f) * v.outputWidth);

    // Balance.
    const float u = std::clamp ((a + b) * v.motionAmount * 0.24f, -0.24f, 0.24f);
    // u, taken from the oscillators' sum and held to ±0.24, tilts the level between the sides, and
    // the late pair gets 0.72 of that tilt. With u = 0.1, early left is scaled by 0.9 and early
    // right by 1.1, then all four outputs by outputLevel.
    const float g = v.outputLevel;
    earlyLeft = finiteOr ((1.0f - u) * earlyLeft * g, 0.0f);
    earlyRight = finiteOr ((1.0f + u) * earlyRight * g, 0.0f);
    lateLeft = finiteOr ((1.0f - 0.72f * u) * lateLeft * g, 0.0f);
    lateRight = finiteOr ((1.0f + 0.72f * u) * lateRight * g, 0.0f);
}
} // namespace

// This is not a real-time call, since the early-late type is allocated here. Types left out of the
// mask get no prepare call, and typeIsPrepared reports them false. The cached loop gain is dropped
// because the sample rate may have changed.
void AlgorithmSet::prepare (double newSampleRate, std::uint32_t typeMask)
{
    sampleRate = newSampleRate;
    preparedTypes = typeMask & builtTypes;
    loopGainKept = false;

    if ((preparedTypes & (1u << 0)) != 0)
        type0.prepare (sampleRate);
    if ((preparedTypes & (1u << 1)) != 0)
        type1.prepare (sampleRate);
    if ((preparedTypes & (1u << 2)) != 0)
        type2.prepare (sampleRate);
    if ((preparedTypes & (1u << 3)) != 0)
        type3.prepare (sampleRate);
    if ((preparedTypes & (1u << 4)) != 0)
        type4.prepare (sampleRate);
    if ((preparedTypes & (1u << 5)) != 0)
        type5.prepare (sampleRate);
    if ((preparedTypes & (1u << 6)) != 0)
        type6.prepare (sampleRate);
    if ((preparedTypes & (1u << 7)) != 0)
        type7.prepare (sampleRate);
    if ((preparedTypes & (1u << 8)) != 0)
        type8.prepare (sampleRate);
    if ((preparedTypes & (1u << 9)) != 0)
        type9.prepare (sampleRate);
    if ((preparedTypes & (1u << 10)) != 0)
    {
        // Each prepare that includes type 10 replaces the previous EarlyLateReverb with a new one.
        earlyLate = std::make_unique<EarlyLateReverb>();
        earlyLate->prepare (sampleRate, 1);
    }

    // The enhancer delay holds 1.1 s plus 40 samples, with a minimum of 16: at 48 kHz that is
    // 52800 + 40 = 52840.
    const int enhancerSize = std::max ((int) std::ceil (1.1 * sampleRate) + 40, 16);

    for (auto* delay : { &enhancerDelayLeft, &enhancerDelayRight })
    {
        // resize adds the read margin of 8 samples itself.
        delay->resize (enhancerSize - 8);
        delay->setFadeRate (sampleRate);
    }

    // The same seeds on every prepare, so a re-prepared set sounds as the first one did.
    for (size_t i = 0; i < (size_t) numEnhancerLfos; ++i)
    {
        const auto& s = lfoSetups[i];
        lfos[i].seed (s.seedOffset);
        lfos[i].reset();
        lfos[i].setPhases (s.phaseA, s.phaseB);
        lfos[i].setRatios (s.ratioA, s.ratioB);
    }
}

bool AlgorithmSet::typeIsPrepared (int type) const noexcept
{
    // Types outside 0..31 are refused before the bit test on the 32-bit mask. Type 10 also needs
    // its allocation to exist.
    return type >= 0 && type < 32 && (preparedTypes & (1u << type)) != 0 && (type != 10 || earlyLate != nullptr);
}

// Calls fn on the current type when it is one of 0..9 and prepared, returning fn's result. For
// type 10, an unprepared type or any other value, it returns a value-initialised Result: nothing
// for void lambdas, and all-zero outputs for process.
template <typename Fn> auto AlgorithmSet::withProgramType (Fn&& fn) noexcept
{
    using Result = decltype (fn (type0));

    if (typeIsPrepared (algorithmType))
    {
        switch (algorithmType)
        {
            case 0:
                return fn (type0);
            case 1:
                return fn (type1);
            case 2:
                return fn (type2);
            case 3:
                return fn (type3);
            case 4:
                return fn (type4);
            case 5:
                return fn (type5);
            case 6:
                return fn (type6);
            case 7:
                return fn (type7);
            case 8:
                return fn (type8);
            case 9:
                return fn (type9);
            default:
                break;
        }
    }

    return Result();
}

// Only types 0, 1, 2, 4 and 7 and the oscillators take this flag.
void AlgorithmSet::setNamedProgram (bool named) noexcept
{
    type0.setNamedProgram (named);
    type1.setNamedProgram (named);
    type2.setNamedProgram (named);
    type4.setNamedProgram (named);
    type7.setNamedProgram (named);

    for (auto& lfo : lfos)
        lfo.setNamedProgram (named);
}

void AlgorithmSet::setProgram (int newBankId, float newSizeFactor) noexcept
{
    // The bank id, variation, type and size are all stored before the type loads, so the type
    // receives the variation's scaled size.
    bankId = newBankId;
    baseId = getBaseProgramId (bankId);

    // hasVariation holds for derived ids and for named ids whose record kind is 2.
    const bool named = bankId >= firstNamed && bankId < firstNamed + numNamed;
    hasVariation = (bankId >= firstDerived && bankId < firstDerived + numDerived)
        || (named && namedReverbPrograms[(size_t) (bankId - firstNamed)].kind == 2);
    variation = makeProgramVariation (bankId);
    loopGainKept = false;
    algorithmType = getBankProgramInfo (bankId).algorithmType;
    sizeFactor = newSizeFactor;

    setNamedProgram (named);

    // A type that was not prepared has no buffers; the bank never selects one.
    const float typeSize = sizeFactor * variation.sizeScale;

    withProgramType ([&] (auto& type) { loadProgram (type, bankId, baseId, typeSize); });

    // The enhancer delays jump to their new length at once rather than gliding.
    setEnhancerDelays (sizeFactor, true);
}

void AlgorithmSet::setSize (float newSizeFactor, bool immediate) noexcept
{
    // An unchanged size is skipped unless immediate forces it through.
    if (! immediate && newSizeFactor == sizeFactor)
        return;

    sizeFactor = newSizeFactor;
    const float typeSize = sizeFactor * variation.sizeScale;

    withProgramType ([&] (auto& type) { type.setSize (typeSize, immediate); });

    setEnhancerDelays (sizeFactor, immediate);
}

void AlgorithmSet::setParameters (const ReverbParameters& parameters, bool immediate) noexcept
{
    // Only the early-late type uses these parameters; every other type ignores the call.
    if (algorithmType != 10 || ! typeIsPrepared (10))
        return;

    // The early-late reverb runs fully wet without its own pre-delay (the bank has one) and at full
    // early and late levels; its ranges apply, except for the five decay slots the bank allows wider.
    ReverbParameters p = parameters;
    p.mix = 1.0f;
    p.preDelayMs = 0.0f;
    p.earlyPercent = 100.0f;
    p.latePercent = 100.0f;
    // Bank program 749 selects the early-late program 18; all others use 16.
    p.programIndex = bankId == 749 ? 18 : 16;
    p = EarlyLateReverb::sanitiseParameters (p);
    // These five values are re-clamped from the caller's originals, so the wider ranges here
    // replace sanitiseParameters' limits for them.
    p.decaySeconds = std::clamp (parameters.decaySeconds, 0.1f, 40.0f);
    p.crossoverHz = std::clamp (parameters.crossoverHz, 40.0f, 3000.0f);
    p.dampingHz = std::clamp (parameters.dampingHz, 500.0f, 22000.0f);
    p.highDecayDb = std::clamp (parameters.highDecayDb, -48.0f, 12.0f);
    p.bassMultiplier = std::clamp (parameters.bassMultiplier, 0.1f, 3.0f);
    earlyLate->setSanitisedParameters (p);

    // immediate also clears the reverb's state.
    if (immediate)
        earlyLate->reset();
}

void AlgorithmSet::setEnhancerDelays (float size, bool immediate) noexcept
{
    // The length grows with the square root of the size, held to 0.45..1.85. With enhancerDelayMs
    // 40, size 1 and 48 kHz that is 1920 samples: 1902.7 on the left and 1945.0 on the right,
    // never under 2.
    const float length =
        std::sqrt (clampFinite (size, 0.45f, 1.85f)) * variation.enhancerDelayMs * 0.001f * (float) sampleRate;
    enhancerDelayLeft.setDelay (std::max (length * 0.991f, 2.0f), sampleRate, immediate);
    enhancerDelayRight.setDelay (std::max (length * 1.013f, 2.0f), sampleRate, immediate);
}

void AlgorithmSet::reset() noexcept
{
    // Resets the current type, clears the enhancer delays over their current length, zeroes the
    // filter states and calls reset on each oscillator. The seeds, phases and ratios from prepare
    // are not applied again.
    withProgramType ([] (auto& type) { type.reset(); });

    if (algorithmType == 10 && typeIsPrepared (10))
        earlyLate->reset();

    enhancerDelayLeft.clear (enhancerDelayLeft.getCurrentLength());
    enhancerDelayRight.clear (enhancerDelayRight.getCurrentLength());
    enhancerStateLeft = enhancerStateRight = 0.0f;

    for (auto& lfo : lfos)
        lfo.reset();
}

AlgorithmOutputs AlgorithmSet::processType (float inLeft, float inRight, const AlgorithmControls& controls) noexcept
{
    // Type 10 writes its outputs through a pointer instead of returning them, and takes no
    // controls.
    if (algorithmType == 10 && typeIsPrepared (10))
    {
        AlgorithmOutputs outputs;
        earlyLate->processSample (inLeft, inRight, &outputs);
        return outputs;
    }

    // An unprepared type yields zero outputs through withProgramType.
    return withProgramType ([&] (auto& type) { return type.process (inLeft, inRight, controls); });
}

/** What a program variation derives from one set of controls: the type's controls and the steady
    coefficients of the motion and enhancer stages. */
struct AlgorithmSet::VariationSettings
{
    // m is what the type receives. decaySeconds keeps the bank's unclamped decay for the enhancer
    // loop gain. The enhancer fields keep their neutral defaults, mix 0 and norm 1, when the
    // enhancer is off.
    AlgorithmControls m;
    float decaySeconds = 1.0f;
    float motionRate = 0.01f, enhancerRate = 0.01f, enhancerDepth = 0.0f, enhancerPole = 0.0f;
    float enhancerMix = 0.0f, enhancerNorm = 1.0f;
};

AlgorithmSet::VariationSettings AlgorithmSet::makeVariationSettings (const AlgorithmControls& ctl) const noexcept
{
    const auto& v = variation;
    VariationSettings s;
    auto& m = s.m;
    m.decaySeconds = clampFinite (ctl.decaySeconds, 0.08f, 80.0f);
    m.diffusion = clampFinite (v.diffusionOffset + ctl.diffusion, 0.0f, 1.0f);
    m.sizeFactor = clampFinite (ctl.sizeFactor * v.sizeScale, 0.45f, 2.4f);
    m.modRateHz = clampFinite (v.modRateScale * ctl.modRateHz, 0.005f, 20.0f);
    m.modDepth = clampFinite (v.modDepthScale * ctl.modDepth, 0.0f, 4.0f);
    m.highDecayRatio = clampFinite (ctl.highDecayRatio, 0.08f, 2.5f);
    m.bassMultiplier = clampFinite (ctl.bassMultiplier, 0.1f, 3.0f);
    m.dampingRoot = clampFinite (v.dampingScale * ctl.dampingRoot, 0.12f, 3.0f);
    // dampingHz passes through unscaled, while dampingRoot carries the variation's damping scale.
    m.dampingHz = ctl.dampingHz;
    m.crossoverHz = clampFinite (v.crossoverScale * ctl.crossoverHz, 30.0f, 4200.0f);
    m.shape = clampFinite (v.shapeScale * ctl.shape, 0.0f, 4.0f);

    s.decaySeconds = ctl.decaySeconds;
    // The motion and enhancer rates have a floor of 0.01.
    s.motionRate = std::max (m.modRateHz * v.motionRate, 0.01f);

    if (v.enhancerAmount > 1.0e-6f)
    {
        s.enhancerRate = std::max (m.modRateHz * v.enhancerModRate, 0.01f);
        // The modulation depth is in samples: 2 ms at 48 kHz is 96.
        s.enhancerDepth = (float) sampleRate * 0.001f * v.enhancerModDepthMs;
        // The enhancer filter's cutoff follows the scaled dampingRoot and is held between 5 Hz and
        // 0.45 of the sample rate.
        const float f = clampFinite (m.dampingRoot * v.enhancerDampingHz, 5.0f, 0.45f * (float) sampleRate);
        s.enhancerPole = onePolePole (f, (float) sampleRate);
        s.enhancerMix = v.enhancerAmount * 0.72f;
        // enhancerNorm offsets the level the enhancer adds: at enhancerAmount 1, the mix is 0.72
        // and the norm is 1 / sqrt (0.72² x 0.22 + 1) = 0.947.
        s.enhancerNorm = 1.0f / std::sqrt (s.enhancerMix * s.enhancerMix * 0.22f + 1.0f);
    }

    return s;
}

// The loop falls to exp(-6.907755) of its level after decaySeconds, and the gain is divided by
// enhancerFeedback because enhance multiplies by it too. With a 1920-sample loop, a 2 s decay at
// 48 kHz and feedback 0.5: exp(-0.138) = 0.871, divided by 0.5 gives 1.74, capped to 1.
float AlgorithmSet::enhancerLoopGain (float decaySeconds) const noexcept
{
    // Loop gain from the decay as the bank sends it, never above 1.
    return std::min (std::exp (-6.907755f * enhancerDelayLeft.getCurrentLength()
                               / (std::max (decaySeconds, 0.001f) * (float) sampleRate))
                         / std::max (variation.enhancerFeedback, 0.01f),
                     1.0f);
}

// Recomputes the gain only when the delay length or the decay has changed, or after prepare or
// setProgram dropped the cache.
float AlgorithmSet::keptEnhancerLoopGain (float decaySeconds) noexcept
{
    const float length = enhancerDelayLeft.getCurrentLength();

    // A NaN decay never compares equal, so it is worked out every time, as before.
    if (! (loopGainKept && length == keptGainLength && decaySeconds == keptGainDecay))
    {
        keptLoopGain = enhancerLoopGain (decaySeconds);
        keptGainLength = length;
        keptGainDecay = decaySeconds;
        loopGainKept = true;
    }

    return keptLoopGain;
}

void AlgorithmSet::processBlock (const float* inLeft, const float* inRight, const AlgorithmControls& controls,
                                 AlgorithmOutputBlock& out, int count) noexcept
{
    // Falls back to process sample by sample: the type contributes zero outputs while any
    // variation stages still run.
    if (! typeIsPrepared (algorithmType))
    {
        for (int i = 0; i < count; ++i)
            out.set (i, process (inLeft[i], inRight[i], controls));

        return;
    }

    if (! hasVariation)
    {
        // The type is chosen once for the stretch.
        processTypeStretch (inLeft, inRight, controls, out, count);
        return;
    }

    // The type never hears the variation's later stages, so it runs over the whole stretch first and
    // the motion and enhancer follow sample by sample, their coefficients worked out once.
    const auto s = makeVariationSettings (controls);
    const float inputWidth = variation.inputWidth;

    // count must not exceed maxLength for these scratch arrays and for out.
    float left[AlgorithmOutputBlock::maxLength], right[AlgorithmOutputBlock::maxLength];

    for (int i = 0; i < count; ++i)
    {
        // The same input width that process applies per sample, here before the type hears the
        // stretch.
        const float mid = (inLeft[i] + inRight[i]) * 0.5f;
        const float side = (inLeft[i] - inRight[i]) * 0.5f * inputWidth;
        left[i] = mid + side;
        right[i] = mid - side;
    }

    // The type receives the variation's derived controls s.m, not the bank's.
    processTypeStretch (left, right, s.m, out, count);
    finishVariationBlock (out, s, count);
}

void AlgorithmSet::processTypeStretch (const float* inLeft, const float* inRight, const AlgorithmControls& controls,
                                       AlgorithmOutputBlock& out, int count) noexcept
{
    if (algorithmType == 10)
        processStretch (*earlyLate, inLeft, inRight, controls, out, count);
    else
        withProgramType ([&] (auto& type) { processStretch (type, inLeft, inRight, controls, out, count); });
}

// Applies the per-sample steps of finishVariation in the same sample order: scaling, oscillators
// and enhancer, then widths and balance.
void AlgorithmSet::finishVariationBlock (AlgorithmOutputBlock& out, const VariationSettings& s, int count) noexcept
{
    // finishVariation for each sample, stage by stage: only the oscillators and the enhancer keep
    // state, and they still step sample by sample in order, so the stateless stages run over the
    // whole stretch as loops the compiler vectorises.
    constexpr int maxLength = AlgorithmOutputBlock::maxLength;
    const auto& v = variation;

    for (int i = 0; i < count; ++i)
    {
        out.earlyLeft[i] *= v.earlyScale;
        out.earlyRight[i] *= v.earlyScale;
        out.lateLeft[i] *= v.lateScale;
        out.lateRight[i] *= v.lateScale;
    }

    float motionA[maxLength], motionB[maxLength];
    const float r = s.motionRate;

    if (v.enhancerAmount > 1.0e-6f)
    {
        const float r2 = s.enhancerRate;
        // Motion B runs at 1.071 times motion A, and enhancer B at 0.931 times enhancer A.
        const float rates[numEnhancerLfos] { r, r * 1.071f, r2, r2 * 0.931f };

        for (int i = 0; i < count; ++i)
        {
            float values[numEnhancerLfos];
            lfos.next (rates, sampleRate, values);
            motionA[i] = values[motionLfoA];
            motionB[i] = values[motionLfoB];
            // The loop gain goes through the cache every sample and is only recomputed when the
            // delay length or the decay has moved.
            enhance (out.lateLeft[i], out.lateRight[i], values[enhancerLfoA], values[enhancerLfoB], s,
                     keptEnhancerLoopGain (s.decaySeconds));
        }
    }
    else
    {
        for (int i = 0; i < count; ++i)
        {
            // Without the enhancer, only the two motion oscillators step; the enhancer pair stays
            // where it is.
            motionA[i] = lfos[motionLfoA].next (r, sampleRate);
            motionB[i] = lfos[motionLfoB].next (r * 1.071f, sampleRate);
        }
    }

    // A copy the compiler can keep in registers: the outputs cannot overwrite it.
    const ProgramVariation fixed = v;

    for (int i = 0; i < count; ++i)
        finishWidths (fixed, out.earlyLeft[i], out.earlyRight[i], out.lateLeft[i], out.lateRight[i], motionA[i],
                      motionB[i]);
}

AlgorithmOutputs AlgorithmSet::process (float inLeft, float inRight, const AlgorithmControls& ctl) noexcept
{
    if (! hasVariation)
        return processType (inLeft, inRight, ctl);

    const auto s = makeVariationSettings (ctl);

    // Input width.
    const float mid = (inLeft + inRight) * 0.5f;
    const float side = (inLeft - inRight) * 0.5f * variation.inputWidth;
    auto o = processType (mid + side, mid - side, s.m);

    // Without the enhancer the loop gain is unused, so 0 is passed instead of computing it.
    finishVariation (o, s, variation.enhancerAmount > 1.0e-6f ? keptEnhancerLoopGain (s.decaySeconds) : 0.0f);
    return o;
}

void AlgorithmSet::finishVariation (AlgorithmOutputs& o, const VariationSettings& s, float loopGain) noexcept
{
    const auto& v = variation;

    o.earlyLeft *= v.earlyScale;
    o.earlyRight *= v.earlyScale;
    o.lateLeft *= v.lateScale;
    o.lateRight *= v.lateScale;

    // Motion, and the enhancer's oscillators stepped with it when it plays.
    const float r = s.motionRate;
    // These stay 0 only if neither branch runs; both branches set them.
    float a = 0.0f, b = 0.0f;

    if (v.enhancerAmount > 1.0e-6f)
    {
        const float r2 = s.enhancerRate;
        const float rates[numEnhancerLfos] { r, r * 1.071f, r2, r2 * 0.931f };
        float values[numEnhancerLfos];
        lfos.next (rates, sampleRate, values);
        a = values[motionLfoA];
        b = values[motionLfoB];
        enhance (o.lateLeft, o.lateRight, values[enhancerLfoA], values[enhancerLfoB], s, loopGain);
    }
    else
    {
        a = lfos[motionLfoA].next (r, sampleRate);
        b = lfos[motionLfoB].next (r * 1.071f, sampleRate);
    }

    finishWidths (v, o.earlyLeft, o.earlyRight, o.lateLeft, o.lateRight, a, b);
}

void AlgorithmSet::enhance (float& lateLeft, float& lateRight, float p, float q, const VariationSettings& s,
                            float loopGain) noexcept
{
    const auto& v = variation;
    const float depth = s.enhancerDepth;
    // The delays are read with the oscillator values times the depth, the right one inverted and
    // scaled by 0.83, and the result is scaled by the loop gain.
    const float xL = enhancerDelayLeft.read (depth * p, true) * loopGain;
    const float xR = enhancerDelayRight.read (depth * -0.83f * q, true) * loopGain;

    const float k = s.enhancerPole;
    // The echoes pass through one-pole filters whose states persist between samples.
    const float yL = onePole (enhancerStateLeft, xL, k);
    const float yR = onePole (enhancerStateRight, xR, k);

    // Each side feeds back its filtered echo, blended with the other side by enhancerCrossMix and
    // scaled by enhancerFeedback, plus 0.82 of the late input. The sum goes through softSaturate
    // with the variation's drive and shape.
    const float wL = softSaturate ((yL + (yR - yL) * v.enhancerCrossMix) * v.enhancerFeedback + lateLeft * 0.82f,
                                   v.enhancerDrive, s.m.shape);
    const float wR = softSaturate ((yR + (yL - yR) * v.enhancerCrossMix) * v.enhancerFeedback + lateRight * 0.82f,
                                   v.enhancerDrive, s.m.shape);

    // The samples written back into the delays are held to ±3.5.
    enhancerDelayLeft.line.write (std::clamp (wL, -3.5f, 3.5f));
    enhancerDelayRight.line.write (std::clamp (wR, -3.5f, 3.5f));

    // The late output adds enhancerMix of the filtered echo and is scaled by enhancerNorm: with
    // mix 0.72, echo 0.5 and late 1, (0.36 + 1) x 0.947 = 1.288.
    const float h = s.enhancerMix;
    const float n = s.enhancerNorm;
    lateLeft = (h * yL + lateLeft) * n;
    lateRight = (h * yR + lateRight) * n;
}

} // namespace zel
