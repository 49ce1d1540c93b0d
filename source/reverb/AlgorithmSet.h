#pragma once

#include "reverb/AlgorithmRecords.h"
#include "reverb/AlgorithmType0.h"
#include "reverb/AlgorithmType1.h"
#include "reverb/AlgorithmType2.h"
#include "reverb/AlgorithmType3.h"
#include "reverb/AlgorithmType4.h"
#include "reverb/AlgorithmType5.h"
#include "reverb/AlgorithmType6.h"
#include "reverb/AlgorithmType7.h"
#include "reverb/CrossfadeDelay.h"
#include "reverb/EarlyLateReverb.h"
#include "reverb/ReverbLfo.h"
#include "reverb/ReverbLfoLanes.h"
#include "reverb/ReverbParameters.h"
#include "reverb/ReverbProgramTable.h"
#include "reverb/TableAlgorithm.h"

#include <array>
#include <cstdint>
#include <memory>

namespace zel
{
/** One program of the reverb bank and the means to play any bank program: one object of each
    algorithm type held by value, plus the program variation stage (modified controls, input and
    output width, motion, and the enhancer's modulated feedback loop) that derived and kind-2 named
    programs add on top of their type.

    How an algorithm type plugs in: a plain class with
        void prepare (double sampleRate);                 // allocates
        void setProgram (int baseId, float size);         // loads the voicing, size applied at once
        void setSize (float size, bool immediate);
        void reset();
        AlgorithmOutputs process (float inLeft, float inRight, const AlgorithmControls&);
        void setNamedProgram (bool);                      // types whose LFOs follow named programs
    Adding a type is one member below, its bit in builtTypes, a line in prepare and in
    setNamedProgram, and one case in withProgramType.

    A type's process runs per sample; its per-line loops run fastest on the lane forms of the
    blocks, each exactly equal to calling the block once per line: CrossfadeAllpassLanes<N> for a
    group of allpasses (change them through its setBaseLength and restartAll), nextLfoLanes for a
    group of oscillators, LoopDecayFilters<N> for the loop filters and the lines' input weights,
    SoftSaturator::apply for the saturators, and ReverbDelayLine::storable with writeStorable for
    writes checked together.

    Only prepare allocates (it runs while the bank is not processing); everything else is real-time
    safe and runs on the bank's audio thread. */
class AlgorithmSet
{
public:
    /** The algorithm types this build carries (bit k = type k). A program of any other type is
        treated by the bank as a program of an unprepared type. */
    static constexpr std::uint32_t builtTypes = (1u << 0) | (1u << 1) | (1u << 2) | (1u << 3) | (1u << 4)
                                                | (1u << 5) | (1u << 6) | (1u << 7) | (1u << 8) | (1u << 9)
                                                | (1u << 10);

    static constexpr int numEnhancerLfos = 4;

    /** Prepares the built types named in typeMask, sizes the enhancer delays and seeds the LFOs. */
    void prepare (double newSampleRate, std::uint32_t typeMask);

    /** Loads a bank program: its type, base id and variation; the type gets its voicing at once. */
    void setProgram (int newBankId, float newSizeFactor) noexcept;

    /** Retunes the program's type (and the enhancer delays) to a new size factor. */
    void setSize (float newSizeFactor, bool immediate) noexcept;

    /** Only the early-late type (10) takes the full record; the other types ignore it. */
    void setParameters (const ReverbParameters& parameters, bool immediate) noexcept;

    /** Clears the program's type and the enhancer. */
    void reset() noexcept;

    /** One stereo sample through the program. */
    AlgorithmOutputs process (float inLeft, float inRight, const AlgorithmControls& controls) noexcept;

    /** process for count samples (at most AlgorithmOutputBlock::maxLength) that share one set of
        controls: out holds exactly what process gives sample by sample. */
    void processBlock (const float* inLeft, const float* inRight, const AlgorithmControls& controls,
                       AlgorithmOutputBlock& out, int count) noexcept;

    int getBankId() const noexcept { return bankId; }
    int getBaseId() const noexcept { return baseId; }
    int getAlgorithmType() const noexcept { return algorithmType; }
    float getSizeFactor() const noexcept { return sizeFactor; }
    bool hasProgramVariation() const noexcept { return hasVariation; }
    /** The types prepared by the last prepare (bit k = type k). */
    std::uint32_t getPreparedTypes() const noexcept { return preparedTypes; }
    const CrossfadeDelay& getEnhancerDelay (int channel) const noexcept
    {
        return channel == 0 ? enhancerDelayLeft : enhancerDelayRight;
    }
    /** 0 motion A, 1 motion B, 2 enhancer A, 3 enhancer B. */
    const ReverbLfo& getEnhancerLfo (int index) const noexcept { return lfos[(std::size_t) index]; }

    AlgorithmType0 type0;
    AlgorithmType1 type1;
    AlgorithmType2 type2;
    AlgorithmType3 type3;
    AlgorithmType4 type4;
    AlgorithmType5 type5;
    AlgorithmType6 type6;
    AlgorithmType7 type7;
    TableAlgorithm type8 { false };
    TableAlgorithm type9 { true };
    /** Type 10, created by a prepare with its bit set. */
    std::unique_ptr<EarlyLateReverb> earlyLate;

private:
    struct VariationSettings;

    AlgorithmOutputs processType (float inLeft, float inRight, const AlgorithmControls& controls) noexcept;
    /** count samples through the program's type (prepared), in its block form where it has one. */
    void processTypeStretch (const float* inLeft, const float* inRight, const AlgorithmControls& controls,
                             AlgorithmOutputBlock& out, int count) noexcept;
    VariationSettings makeVariationSettings (const AlgorithmControls& controls) const noexcept;
    /** The enhancer's feedback gain at the left line's current length. */
    float enhancerLoopGain (float decaySeconds) const noexcept;
    /** enhancerLoopGain, worked out again only when the length or the decay moved: the sample by
        sample path then costs no exponential per sample. */
    float keptEnhancerLoopGain (float decaySeconds) noexcept;
    /** The variation's stages after the type: levels, motion, enhancer, width and balance. */
    void finishVariation (AlgorithmOutputs& o, const VariationSettings& s, float loopGain) noexcept;
    /** finishVariation for count samples in place. */
    void finishVariationBlock (AlgorithmOutputBlock& out, const VariationSettings& s, int count) noexcept;
    /** The enhancer's loop for one sample of the late pair, its oscillators at p and q. */
    void enhance (float& lateLeft, float& lateRight, float p, float q, const VariationSettings& s,
                  float loopGain) noexcept;
    void setEnhancerDelays (float size, bool immediate) noexcept;
    void setNamedProgram (bool named) noexcept;
    bool typeIsPrepared (int type) const noexcept;
    /** Calls fn with the object of the program's type and returns its result; a type that is not
        prepared gets no call and gives a default result. */
    template <typename Fn> auto withProgramType (Fn&& fn) noexcept;

    double sampleRate = 44100.0;
    float sizeFactor = 1.0f;
    int bankId = 0;
    int baseId = 0;
    std::uint8_t algorithmType = 0;
    bool hasVariation = false;
    ProgramVariation variation;
    std::uint32_t preparedTypes = 0;

    CrossfadeDelay enhancerDelayLeft, enhancerDelayRight;
    /** keptEnhancerLoopGain's value and what it was worked out for; forgotten by prepare and
        setProgram, which change the rate and the feedback. */
    float keptLoopGain = 0.0f, keptGainLength = 0.0f, keptGainDecay = 0.0f;
    bool loopGainKept = false;
    float enhancerStateLeft = 0.0f, enhancerStateRight = 0.0f;

    enum LfoSlot
    {
        motionLfoA,
        motionLfoB,
        enhancerLfoA,
        enhancerLfoB
    };
    ReverbLfoBank<numEnhancerLfos> lfos;
};
} // namespace zel
