#pragma once

#include "reverb/AlgorithmRecords.h"
#include "reverb/AlgorithmType1Tables.h"
#include "reverb/CompactAllpassLanes.h"
#include "reverb/CompactDelayLanes.h"
#include "reverb/DecayFilterLanes.h"
#include "reverb/ReverbLfoLanes.h"

#include <array>

namespace zel
{
/** Algorithm type 1 of the reverb bank: a four-line modulated feedback delay network behind a
    stereo diffuser. Left and right input each pass four decay-tracking allpasses; the two diffused
    signals are the early pair and, with per-line signs, the input of the lines. The line outputs
    return through a four-point Hadamard mix with a three-band decay filter, a soft saturator and a
    level-dependent bit quantiser in the loop; the late pair is made of signed sums of the lines.

    The algorithm set calls everything on the audio thread; prepare allocates, the rest is
    real-time safe. prepare must come first and is followed by setProgram and reset. */
class AlgorithmType1
{
public:
    static constexpr int numLines = type1::numLines;
    static constexpr int numStages = type1::numStages;

    /** Sizes every line and allpass for the rate and seeds the modulation; allocates. */
    void prepare (double newSampleRate);

    /** Loads the voicing of baseId (the default voicing for ids without one) and applies size at
        once. size is the set's size factor already scaled by the program's variation. */
    void setProgram (int baseId, float newSize) noexcept;

    /** Retunes the lines and diffuser allpasses to a size factor; without immediate the lines glide. */
    void setSize (float newSize, bool immediate) noexcept;

    /** Clears all signal state; the voicing and the lengths stay. */
    void reset() noexcept;

    /** Named programs restart the modulation's random part from its seed on every reset. */
    void setNamedProgram (bool isNamedProgram) noexcept;

    AlgorithmOutputs process (float inLeft, float inRight, const AlgorithmControls& controls) noexcept;

    /** process for count samples (at most AlgorithmOutputBlock::maxLength) that share one set of
        controls: out holds exactly what process gives sample by sample. */
    void processBlock (const float* inLeft, const float* inRight, const AlgorithmControls& controls,
                       AlgorithmOutputBlock& out, int count) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    float getSize() const noexcept { return size; }
    const type1::Voicing& getVoicing() const noexcept { return voicing; }
    /** The length line i is read at, in samples (the new length while it glides). */
    float getLineLength (int line) const noexcept;
    bool isLineGliding (int line) const noexcept;
    /** The length at long decays of a diffuser stage of the left (channel 0) or right chain. */
    float getDiffuserBaseLength (int channel, int stage) const noexcept;

private:
    /** Hands the voicing's signed allpass gains to the diffuser stages, which hold them. */
    void holdAllpassGains() noexcept;

    DecayFilterLanes<numLines> decayFilters;
    double sampleRate = 44100.0;
    float size = 1.0f;
    /** Until the first setProgram: no lengths, neutral gains. */
    type1::Voicing voicing { type1::defaultVoicingId, {}, {}, 0.7f, 0.25f, 15, 0.65f, 1.0f };
    /** The compact forms: the bank holds this network in both its program slots. */
    CompactDelayLanes<numLines> lines;
    /** Per stage, the left and the right chain's allpass. */
    std::array<CompactAllpassLanes<2>, numStages> diffuserStages;
    ReverbLfoBank<numLines> lfos;
};
} // namespace zel
