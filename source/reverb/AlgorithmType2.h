#pragma once

#include "reverb/AlgorithmRecords.h"
#include "reverb/AlgorithmType2Tables.h"
#include "reverb/CompactAllpassLanes.h"
#include "reverb/CompactDelayLanes.h"
#include "reverb/DecayFilterLanes.h"
#include "reverb/ReverbLfo.h"
#include "reverb/ReverbLfoLanes.h"
#include "reverb/ThreeBandDecayFilter.h"
#include "reverb/WideBlockAlgorithm.h"

#include <array>
#include <cstdint>

namespace zel
{
/** Algorithm type 2 of the reverb bank: an eight-line modulated feedback delay network. Each line
    gets its own two-allpass diffusion of the stereo input and carries a fixed-length allpass behind
    its read, inside the loop; each line is modulated by its own oscillator plus a slower one borrowed
    from the line three further on. The loop mixes through an eight-point Hadamard transform, a
    three-band decay filter, an optional bit quantiser and a gentle saturator. Early outputs come
    from the diffused inputs, late outputs from the loop allpasses.

    Twenty-two voicings by base program id: 23 to 43 have their own, any other id plays the default.

    The owning algorithm set calls everything on the audio thread; only prepare allocates. */
class AlgorithmType2 : public WideBlockAlgorithm<AlgorithmType2>
{
public:
    static constexpr int numLines = type2::numLines;

    /** Sizes every line for the rate (0.7 s per network line, 75 ms per allpass), seeds the
        oscillators, re-applies the current voicing's lengths and resets. With widestLanes false,
        processBlock keeps to what every x86-64 runs (SSE2) rather than the widest registers the CPU
        has; both give the same bits. Allocates. */
    void prepare (double newSampleRate, bool widestLanes = true);

    /** Loads the voicing of baseId (the default voicing for an id without its own) and applies size
        at once. */
    void setProgram (int baseId, float newSize) noexcept;

    /** Retunes the lines and allpasses to a size factor; unless immediate, the lines crossfade to
        their new lengths and the allpasses retune on their next sample. A negative size puts every
        line at 1 sample and leaves the allpasses alone. */
    void setSize (float newSize, bool immediate) noexcept;

    /** Named programs restart their oscillators' random part from its seed on every reset. */
    void setNamedProgram (bool isNamedProgram) noexcept;

    /** Clears all signal state; keeps the voicing and the lengths. */
    void reset() noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    float getSize() const noexcept { return size; }
    const type2::Voicing& getVoicing() const noexcept { return voicing; }
    const CompactDelayLanes<numLines>::Lane& getLine (int line) const noexcept { return lines[(std::size_t) line]; }
    using AllpassLane = CompactAllpassLanes<numLines>::Lane;
    const AllpassLane& getInputAllpassA (int line) const noexcept { return inputAllpassA[(std::size_t) line]; }
    const AllpassLane& getInputAllpassB (int line) const noexcept { return inputAllpassB[(std::size_t) line]; }
    const AllpassLane& getLoopAllpass (int line) const noexcept { return loopAllpass[(std::size_t) line]; }
    const ReverbLfo& getLfo (int line) const noexcept { return lfos[(std::size_t) line]; }
    /** The decay filter of a line as designed for the last sample. */
    const ThreeBandDecayFilter& getDecayFilter (int line) const noexcept
    {
        return decayFilters.getDesign ((std::size_t) line);
    }

private:
    friend class WideBlockAlgorithm<AlgorithmType2>;

    /** processBlock's stretch; with wide, the lanes' steady steps take the widest registers (for
        callers compiled for them). */
    template <bool wide>
    [[gnu::always_inline]] void processSamples (const float* inLeft, const float* inRight,
                                                const AlgorithmControls& controls, AlgorithmOutputBlock& out,
                                                int count) noexcept;

    /** Hands the voicing's allpass gains to the lanes, which hold them between samples. */
    void holdAllpassGains() noexcept;

    DecayFilterLanes<numLines> decayFilters;
    double sampleRate = 44100.0;
    float size = 1.0f;
    /** Until a program is loaded every length is zero, so the lines and allpasses sit at 1 sample. */
    type2::Voicing voicing {
        -1, {}, {}, {}, {}, 0.65f, 0.56f, 0.4f, 0.55f, 0.55f, 0.6f, 1.0f, type2::quantiserOffBits
    };
    /** The compact forms: the bank holds this network in both its program slots. */
    CompactDelayLanes<numLines> lines;
    CompactAllpassLanes<numLines> inputAllpassA, inputAllpassB, loopAllpass;
    ReverbLfoBank<numLines> lfos;
    /** The CPU has AVX and prepare was asked for the widest lanes. */
    bool wideBlocks = false;
};
} // namespace zel
