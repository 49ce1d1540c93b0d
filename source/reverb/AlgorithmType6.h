#pragma once

#include "reverb/AlgorithmRecords.h"
#include "reverb/AlgorithmType6Tables.h"
#include "reverb/CrossfadeDelay.h"
#include "reverb/ReverbDelayLine.h"
#include "reverb/ReverbLfo.h"
#include "reverb/ThreeBandDecayFilter.h"

#include <array>
#include <cstdint>

namespace zel
{
/** Algorithm type 6 of the reverb bank: a reduced-rate, reduced-resolution reverb. The input is
    averaged over blocks of 2 to 5 samples and quantised to 8 to 12 bits; a six-line feedback delay
    network runs once per block; its reads are pulled toward their quantised values and the four
    outputs are held between block steps, so the result is a sample-and-hold signal at the reduced
    rate. Two pre-delayed copies of the input (11 and 14 ms, at the full rate) add a direct early
    component.

    Fourteen voicings by base program id: 77 to 88 and 108 have their own, any other id plays the
    default.

    The owning algorithm set calls everything on the audio thread; only prepare allocates. */
class AlgorithmType6
{
public:
    static constexpr int numLines = type6::numLines;

    /** Sizes every buffer for the rate and seeds the oscillators. Allocates. */
    void prepare (double newSampleRate);

    /** Loads the voicing of baseId (the default for an id without its own), derives the network's
        rate and rotation, and applies size at once. */
    void setProgram (int baseId, float newSize) noexcept;

    /** Retunes the lines (counted in reduced-rate samples) to a size factor, unclamped; unless
        immediate, they crossfade over 0.1 s. A size that gives a non-finite length keeps it. */
    void setSize (float newSize, bool immediate) noexcept;

    /** Clears all signal state and the block accumulator; keeps the voicing and the lengths. The
        oscillators' random part carries on (this type never restarts it from its seed). */
    void reset() noexcept;

    /** One stereo sample; the outputs change only when a block completes. */
    AlgorithmOutputs process (float inLeft, float inRight, const AlgorithmControls& controls) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    double getReducedRate() const noexcept { return reducedRate; }
    float getSize() const noexcept { return size; }
    int getProgramId() const noexcept { return programId; }
    const type6::Voicing& getVoicing() const noexcept { return *voicing; }
    const CrossfadeDelay& getLine (int line) const noexcept { return lines[(std::size_t) line]; }
    const ReverbLfo& getLfo (int line) const noexcept { return lfos[(std::size_t) line]; }

private:
    template <typename T> using PerLine = std::array<T, numLines>;

    void stepNetwork (const AlgorithmControls& controls, float directLeft, float directRight) noexcept;

    PerLine<ThreeBandDecayFilter> decayFilters;
    double sampleRate = 44100.0;
    double reducedRate = 14700.0;
    float size = 1.0f;
    int programId = 76;
    const type6::Voicing* voicing = &type6::voicingFor (76);
    float rotationCos = 1.0f, rotationSin = 0.0f;
    PerLine<CrossfadeDelay> lines;
    ReverbDelayLine inputLeft, inputRight;
    PerLine<ReverbLfo> lfos;
    AlgorithmOutputs heldOutputs;
    int blockCount = 0;
    float sumLeft = 0.0f, sumRight = 0.0f;
};
} // namespace zel
