#pragma once

#include "reverb/AlgorithmRecords.h"
#include "reverb/AlgorithmType5Tables.h"
#include "reverb/CrossfadeDelay.h"
#include "reverb/ReverbLfo.h"
#include "reverb/ReverbLfoLanes.h"
#include "reverb/ThreeBandDecayFilter.h"

#include <array>
#include <cmath>

#include <juce_dsp/juce_dsp.h>

namespace zel
{
/** Algorithm type 5 of the reverb bank: an eight-line modulated feedback delay network whose line
    outputs are smeared by chains of twelve first-order allpasses and coloured by a two-pole
    resonator each. The chains mix through an eight-point Hadamard transform, cross-coupled in
    pairs, damped and written back with a filtered, saturated stereo input. The early pair comes
    straight from the line reads, the late pair from the resonated lines with a cross-mix.

    Six voicings by base program id: 74, 75 and 104 to 106 have their own, any other id plays the
    default one.

    The algorithm set calls everything on the audio thread; prepare allocates, the rest is
    real-time safe. prepare comes first and is followed by setProgram and reset. */
class AlgorithmType5
{
public:
    static constexpr int numLines = type5::numLines;
    static constexpr int numStages = type5::numStages;

    /** Sizes every line for the rate and seeds the modulation; allocates. */
    void prepare (double newSampleRate);

    /** Loads the voicing of baseId (the default voicing for ids without one), tunes the resonators
        and applies size at once. */
    void setProgram (int baseId, float newSize) noexcept;

    /** Retunes the lines to a size factor (limited to 0.55..1.65, lengths follow its square root);
        without immediate they glide. A non-finite size keeps the lengths. */
    void setSize (float newSize, bool immediate) noexcept;

    /** Clears all signal state; the voicing, the lengths and the resonator tuning stay. */
    void reset() noexcept;

    AlgorithmOutputs process (float inLeft, float inRight, const AlgorithmControls& controls) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    float getSize() const noexcept { return size; }
    const type5::Voicing& getVoicing() const noexcept { return voicing; }
    float getLineLength (int line) const noexcept { return lines[(size_t) line].getCurrentLength(); }
    /** The recursion coefficients a1, a2 of resonator i. */
    float getResonatorA1 (int line) const noexcept { return resonators.a1[(size_t) line]; }
    float getResonatorA2 (int line) const noexcept { return resonators.a2[(size_t) line]; }
    /** The allpass coefficient of a chain stage of a line. */
    float getChainCoefficient (int stage, int line) const noexcept { return chainCoefs[(size_t) stage][(size_t) line]; }
    const ReverbLfo& getLfo (int line) const noexcept { return lfos[(size_t) line]; }
    /** Line i's read offset, in samples, on the last sample processed. */
    float getReadOffset (int line) const noexcept { return readOffsets[line]; }

private:
    template <typename T> using PerLine = std::array<T, numLines>;

    /** The eight two-pole resonators, lane by lane so that they run as one vector. */
    struct Resonators
    {
        PerLine<float> a1 {}, a2 {};
        PerLine<float> poleRadius { 0.99f, 0.99f, 0.99f, 0.99f, 0.99f, 0.99f, 0.99f, 0.99f };
        /** The input gains: resonance-dependent level times (1 - r)^2. */
        PerLine<float> inputGain {};
        PerLine<float> y1 {}, y2 {};
    };
    using Stages = std::array<PerLine<float>, numStages>;

    LoopDecayFilters<numLines> decayFilters;
    double sampleRate = 44100.0;
    float size = 1.0f;
    /** Until the first setProgram: no lengths. */
    type5::Voicing voicing { type5::defaultVoicingId, {}, 0.84f, 0.06f, 0.16f, 0.4f, 0.42f, 1.0f, 0.34f, 0.04f };
    /** Keeps the cross-coupled lines' energy: 1 / sqrt (coupling^2 + 1), set with the voicing. */
    float couplingNorm = 1.0f / std::sqrt (voicing.crossCoupling * voicing.crossCoupling + 1.0f);
    PerLine<CrossfadeDelay> lines;
    /** Stage by stage, all eight lines of a stage together. */
    alignas (juce::dsp::SIMDRegister<float>::SIMDRegisterSize) Stages chainState {};
    alignas (juce::dsp::SIMDRegister<float>::SIMDRegisterSize) Stages chainCoefs {};
    float inputStateLeft = 0.0f, inputStateRight = 0.0f;
    float inputPole = 0.0f;
    Resonators resonators;
    ReverbLfoBank<numLines> lfos;
    float readOffsets[numLines] {};
};
} // namespace zel
