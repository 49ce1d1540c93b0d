#pragma once

#include "reverb/AlgorithmRecords.h"
#include "reverb/AlgorithmType0Tables.h"
#include "reverb/CompactAllpassLanes.h"
#include "reverb/CompactDelayLanes.h"
#include "reverb/DecayFilterLanes.h"
#include "reverb/ReverbLfo.h"
#include "reverb/ReverbLfoLanes.h"
#include "reverb/WideBlockAlgorithm.h"

#include <array>
#include <limits>

namespace zel
{
/** Algorithm type 0 of the reverb bank: an eight-line modulated feedback delay network. Each line
    gets its own two-allpass diffusion of the stereo input; each line's output passes two
    first-order allpasses and returns to every line through an eight-point Hadamard mix, with a
    three-band decay filter and a soft saturator in the loop. The early pair comes from the
    diffused inputs, the late pair from the line outputs.

    The algorithm set calls everything on the audio thread; prepare allocates, the rest is
    real-time safe. prepare must come first and is followed by setProgram and reset. */
class AlgorithmType0 : public WideBlockAlgorithm<AlgorithmType0>
{
public:
    static constexpr int numLines = type0::numLines;

    /** Sizes every line and allpass for the rate and seeds the modulation; allocates. With
        widestLanes false, processBlock keeps to what every x86-64 runs (SSE2) rather than the
        widest registers the CPU has; both give the same bits. */
    void prepare (double newSampleRate, bool widestLanes = true);

    /** Loads the voicing of baseId (the default voicing for ids without one) and applies size at
        once. size is the set's size factor already scaled by the program's variation. */
    void setProgram (int baseId, float newSize) noexcept;

    /** Retunes the lines and input allpasses to a size factor; without immediate the lines glide. */
    void setSize (float newSize, bool immediate) noexcept;

    /** Clears all signal state; the voicing and the lengths stay. */
    void reset() noexcept;

    /** Named programs restart the modulation's random part from its seed on every reset. */
    void setNamedProgram (bool isNamedProgram) noexcept;

    /** One step of the first-order allpasses behind each line. Output and state are both flushed
        (non-finite or tiny values become 0), so an overflow cannot latch in the state and silence
        the line until the next reset. */
    static float outputAllpassStep (float& state, float x, float gain) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    float getSize() const noexcept { return size; }
    const type0::Voicing& getVoicing() const noexcept { return voicing; }
    /** The length line i is read at, in samples (the new length while it glides). */
    float getLineLength (int line) const noexcept;
    bool isLineGliding (int line) const noexcept;
    /** The length at long decays of input allpass A (stage 0) or B (stage 1) of a line. */
    float getInputAllpassBaseLength (int stage, int line) const noexcept;

private:
    friend class WideBlockAlgorithm<AlgorithmType0>;

    /** processBlock's stretch; with wide, the lanes' steady steps take the widest registers (for
        callers compiled for them). */
    template <bool wide>
    [[gnu::always_inline]] void processSamples (const float* inLeft, const float* inRight,
                                                const AlgorithmControls& controls, AlgorithmOutputBlock& out,
                                                int count) noexcept;
    /** The output allpass gains follow the voicing alone: worked out again when it changed. */
    void updateOutputGains() noexcept;

    DecayFilterLanes<numLines> decayFilters;
    double sampleRate = 44100.0;
    float size = 1.0f;
    /** Until the first setProgram: no lengths, neutral gains. */
    type0::Voicing voicing { type0::defaultVoicingId, {}, {}, 0.75f, 0.18f, 0.05f, 0.6f, 1.0f };
    CompactDelayLanes<numLines> lines;
    /** Their gains are fixed: set once in prepare. */
    CompactAllpassLanes<numLines> inputAllpassA, inputAllpassB;
    std::array<float, numLines> outputAllpassState1 {}, outputAllpassState2 {};
    /** The output allpass gains of each line, for the two gain magnitudes in outputGainsFor (NaN
        until the first sample works them out). */
    std::array<float, numLines> outputGains1 {}, outputGains2 {};
    float outputGainsFor[2] { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN() };
    ReverbLfoBank<numLines> lfos;
    /** The CPU has AVX and prepare was asked for the widest lanes. */
    bool wideBlocks = false;
};
} // namespace zel
