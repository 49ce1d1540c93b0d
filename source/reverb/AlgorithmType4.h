#pragma once

#include "reverb/AlgorithmRecords.h"
#include "reverb/AlgorithmType4InputTaps.h"
#include "reverb/AlgorithmType4Tables.h"
#include "reverb/DecayFilterLanes.h"
#include "reverb/DoubledAllpassLanes.h"
#include "reverb/DoubledDelayLanes.h"
#include "reverb/ReverbDelayLine.h"
#include "reverb/ReverbLfo.h"
#include "reverb/ReverbLfoLanes.h"

#include <array>

namespace zel
{
/** Algorithm type 4 of the reverb bank, its largest: a twelve-line modulated feedback delay
    network. A 24-tap stereo early pattern, diffused by four allpasses, forms the early pair and
    also feeds the lines; each line takes the mid, side and early signals through its own chain of
    three decay-tracking allpasses. The line outputs mix through a twelve-point orthogonal
    transform (three-point Householder reflections inside groups of three, a four-point Hadamard
    transform across the groups), turn through a chain of plane rotations, and are damped,
    saturated and written back. The late pair comes from the lines through four more allpasses; a
    slow oscillator can modulate the width of both pairs.

    23 voicings by base program id: 51 to 72 have their own, any other id plays the default one.

    The algorithm set calls everything on the audio thread; prepare allocates, the rest is
    real-time safe. prepare comes first and is followed by setProgram and reset. */
class AlgorithmType4
{
public:
    static constexpr int numLines = type4::numLines;
    static constexpr int numTaps = type4::numTaps;

    /** Sizes every buffer for the rate (the lines for the largest size the bank can ask for) and
        seeds the modulation; allocates. */
    void prepare (double newSampleRate);

    /** Loads the voicing of baseId (the default voicing for ids without one) and applies size at
        once. */
    void setProgram (int baseId, float newSize) noexcept;

    /** Retunes to a size factor: the lines scale with it, the allpasses and the early pattern with
        its square root. Without immediate the lines glide and the allpasses retune on their next
        sample. A negative size puts the lines at 1 sample and leaves the line allpasses alone. */
    void setSize (float newSize, bool immediate) noexcept;

    /** Named programs restart their oscillators' random part from its seed on every reset. */
    void setNamedProgram (bool isNamedProgram) noexcept;

    /** Clears all signal state; the voicing and the lengths stay. */
    void reset() noexcept;

    AlgorithmOutputs process (float inLeft, float inRight, const AlgorithmControls& controls) noexcept;

    /** process for count samples (at most AlgorithmOutputBlock::maxLength) that share one set of
        controls: out holds exactly what process gives sample by sample. */
    void processBlock (const float* inLeft, const float* inRight, const AlgorithmControls& controls,
                       AlgorithmOutputBlock& out, int count) noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    float getSize() const noexcept { return size; }
    const type4::Voicing& getVoicing() const noexcept { return voicing; }
    float getLineLength (int line) const noexcept { return lines.getCurrentLength ((size_t) line); }
    /** The longest length a line can be read at, in samples. */
    int getLineCapacity() const noexcept { return lines.getSize() - 4; }
    /** Base length of input allpass stage (0..2) of a line, in samples. */
    float getStageBaseLength (int stage, int line) const noexcept;
    const ReverbLfo& getLfo (int line) const noexcept { return lfos[(size_t) line]; }
    const ReverbLfo& getWidthLfo() const noexcept { return widthLfo; }
    /** Line i's read offset, in samples, on the last sample processed. */
    float getReadOffset (int line) const noexcept { return readOffsets[line]; }
    float getRotationSin() const noexcept { return rotationSin; }

private:
    template <typename T> using PerLine = std::array<T, numLines>;
    template <typename T> using PerTap = std::array<T, numTaps>;

    float rotationCos = 1.0f, rotationSin = 0.0f;
    DecayFilterLanes<numLines> decayFilters;
    double sampleRate = 44100.0;
    float size = 1.0f;
    /** Until the first setProgram: no lengths. */
    type4::Voicing voicing { type4::defaultVoicingId,
                             {},
                             80.0f,
                             2.5f,
                             4.0f,
                             12.0f,
                             0.42f,
                             0.35f,
                             0.12f,
                             1.0f,
                             1.0f,
                             0.1f,
                             0.0f,
                             1.0f,
                             1.0f,
                             0.0f };
    /** The input, tapped by the early pattern. */
    AlgorithmType4InputTaps<numTaps> inputTaps;
    /** The early pattern for the current voicing and size: read delays and weights per tap. */
    PerTap<float> tapDelayLeft {}, tapDelayRight {};
    PerTap<float> tapDirectLeft {}, tapDirectRight {}, tapCross {};
    /** The early and late diffusers, each two chained allpasses per channel (left and right
        lanes). The early ones hear nothing of the loop, so they run ahead over a whole stretch. */
    DoubledAllpassLanes<2> earlyStage1, earlyStage2, lateStage1, lateStage2;
    /** The coefficients of the three input allpasses of each line, set with the voicing. */
    PerLine<float> stageGains1 {}, stageGains2 {}, stageGains3 {};
    DoubledDelayLanes<numLines> lines;
    DoubledAllpassLanes<numLines> stage1, stage2, stage3;
    ReverbLfoBank<numLines> lfos;
    ReverbLfo widthLfo;
    float readOffsets[numLines] {};
};
} // namespace zel
