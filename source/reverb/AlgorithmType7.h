#pragma once

#include "reverb/AlgorithmRecords.h"
#include "reverb/AlgorithmType7Tables.h"
#include "reverb/DecayFilterLanes.h"
#include "reverb/DoubledAllpassLanes.h"
#include "reverb/DoubledDelayLanes.h"
#include "reverb/ReverbLfo.h"
#include "reverb/ReverbLfoLanes.h"

#include <cstdint>

namespace zel
{
/** Algorithm type 7 of the reverb bank: an eight-line modulated feedback delay network. Each line
    takes its own two-allpass diffusion of the mid and side input and is modulated by its own
    oscillator plus a slow second pass of the oscillator three lines on. The loop mixes through an
    eight-point Hadamard transform and pairwise rotations driven by a ninth, slow oscillator, then
    damps and saturates. The early pair comes from the diffused inputs; the late pair from the line
    reads, with a stereo width and one of seven treatments (the voicing's late mode) that the slow
    oscillator drives.

    Ten voicings by base program id: 90 to 98 have their own, any other id plays the default.

    The owning algorithm set calls everything on the audio thread; only prepare allocates. */
class AlgorithmType7
{
public:
    static constexpr int numLines = type7::numLines;

    /** Sizes every line for the rate (0.92 s per network line, 95 ms per allpass) and seeds the
        oscillators. Allocates. */
    void prepare (double newSampleRate);

    /** Loads the voicing of baseId (the default for an id without its own) and applies size at once. */
    void setProgram (int baseId, float newSize) noexcept;

    /** Retunes to a size factor, clamped to 0.55..1.65: the lines scale with it (crossfading unless
        immediate), the allpasses with its square root. A non-finite size keeps the lengths. */
    void setSize (float newSize, bool immediate) noexcept;

    /** Named programs restart their oscillators' random part from its seed on every reset. */
    void setNamedProgram (bool isNamedProgram) noexcept;

    /** Clears all signal state; keeps the voicing and the lengths. */
    void reset() noexcept;

    /** One stereo sample. */
    AlgorithmOutputs process (float inLeft, float inRight, const AlgorithmControls& controls) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    float getSize() const noexcept { return size; }
    const type7::Voicing& getVoicing() const noexcept { return *voicing; }
    const DoubledDelayLanes<numLines>::Lane& getLine (int line) const noexcept { return lines[(std::size_t) line]; }
    const DoubledAllpassLanes<numLines>::Lane& getAllpassA (int line) const noexcept
    {
        return allpassA[(std::size_t) line];
    }
    const DoubledAllpassLanes<numLines>::Lane& getAllpassB (int line) const noexcept
    {
        return allpassB[(std::size_t) line];
    }
    const ReverbLfo& getLfo (int line) const noexcept { return lfos[(std::size_t) line]; }
    const ReverbLfo& getSlowLfo() const noexcept { return slowLfo; }

    /** What the oscillators gave on the last sample: each line's read offset in samples and the
        slow oscillator's value. */
    float getReadOffset (int line) const noexcept { return readOffsets[line]; }
    float getSlowValue() const noexcept { return slowValue; }

private:
    /** Hands the voicing's allpass coefficients, with each line's signs, to the allpasses. */
    void setAllpassGains() noexcept;

    DecayFilterLanes<numLines> decayFilters;
    double sampleRate = 44100.0;
    float size = 1.0f;
    const type7::Voicing* voicing = &type7::voicingFor (-1);
    DoubledDelayLanes<numLines> lines;
    DoubledAllpassLanes<numLines> allpassA, allpassB;
    ReverbLfoBank<numLines> lfos;
    ReverbLfo slowLfo;
    float readOffsets[numLines] {};
    float slowValue = 0.0f;
};
} // namespace zel
