#pragma once

#include "reverb/AlgorithmRecords.h"
#include "reverb/GlideDelayLine.h"
#include "reverb/ReverbDelayLine.h"
#include "reverb/ReverbProgramTable.h"
#include "reverb/ReverbTapLine.h"

#include <array>
#include <cstdint>

namespace zel
{
/** Algorithm types 8 and 9 of the reverb bank, which play the named "Room" and "Tank" programs:
    everything that tells one program from another comes from its record's parameters (line time,
    allpass gain, modulation depth, width, early and late levels, early spacing and decay, drive).

    The room (type 8) has twelve stereo early taps, two input allpasses and eight modulated lines
    with a three-band loss each, mixed by a Householder reflection. The tank (type 9) has the same
    early taps and input allpasses, and two modulated lines mixed by a rotation, each line's
    feedback passing two nested allpass stages.

    The owning algorithm set calls everything on the audio thread; only prepare allocates. */
class TableAlgorithm
{
public:
    static constexpr int numLines = 8;
    static constexpr int numTankLines = 2;
    static constexpr int numTaps = 12;

    /** isTank picks the variant for the object's life: false type 8, true type 9. */
    explicit TableAlgorithm (bool isTankVariant) noexcept;

    /** Sizes the buffers for the rate (only the variant's lines). Allocates. */
    void prepare (double newSampleRate);

    /** Plays the named program of bankId (record index bankId - 493, limited to the 128 room and
        tank records) and applies size at once. */
    void loadRecord (int bankId, float newSize) noexcept;

    /** Recomputes the lengths and the early taps; unless immediate, lines glide over 100 ms and the
        same size again changes nothing. A negative size acts as 0 and a NaN size is ignored, so
        every length stays a number. */
    void setSize (float newSize, bool immediate) noexcept;

    /** Clears the signal state; keeps the lengths and taps. */
    void reset() noexcept;

    /** One stereo sample. */
    AlgorithmOutputs process (float inLeft, float inRight, const AlgorithmControls& controls) noexcept;

    bool isTank() const noexcept { return tank; }
    float getSize() const noexcept { return size; }
    const NamedReverbProgram& getProgram() const noexcept { return *program; }
    const GlideDelayLine& getLine (int index) const noexcept { return lines[(std::size_t) index]; }
    const GlideAllpass& getInputAllpass (int index) const noexcept { return inputAllpasses[(std::size_t) index]; }
    float getTapDelay (int tap) const noexcept { return tapDelay[(std::size_t) tap]; }
    float getTapGain (int tap) const noexcept { return tapGain[(std::size_t) tap]; }
    float getMidGain (int line) const noexcept { return damping.midGain[(std::size_t) line]; }

private:
    template <typename T> using PerLine = std::array<T, numLines>;

    /** The three-band loss of one trip round each line, line by line in arrays so that the lines'
        loops vectorise. */
    struct LoopDamping
    {
        PerLine<float> lowState {}, highState {};
        PerLine<float> crossoverCoef {}, dampingCoef {};
        PerLine<float> midGain {}, lowGain {}, highGain {};

        [[gnu::always_inline]] float step (std::size_t i, float y) noexcept
        {
            lowState[i] = (1.0f - crossoverCoef[i]) * y + crossoverCoef[i] * lowState[i];
            highState[i] = (1.0f - dampingCoef[i]) * y + dampingCoef[i] * highState[i];

            // The plain gain when the three bands are equal.
            const float banded =
                (highState[i] - lowState[i]) * midGain[i] + lowState[i] * lowGain[i] + (y - highState[i]) * highGain[i];
            return lowGain[i] == midGain[i] && highGain[i] == midGain[i] ? midGain[i] * y : banded;
        }
    };

    /** Each line's sine by rotation, renormalised every 2048 steps; line by line in arrays. */
    struct QuadratureOscillators
    {
        PerLine<float> sine {}, cosine {};
        PerLine<float> rotationSine {}, rotationCosine {};
        PerLine<float> cachedRate {};
        PerLine<std::int32_t> counter {};

        /** Steps the first N oscillators, oscillator i at ratesHz[i], and gives their sines. */
        template <std::size_t N> void step (const float* ratesHz, double sampleRate, float* out) noexcept;

        void setRate (std::size_t i, float rateHz, double sampleRate) noexcept;
        void renormalise (std::size_t i) noexcept;
    };

    /** One nested stage of the tank: an outer allpass with an inner one on its read. */
    struct TankStage
    {
        GlideAllpass outer, inner;
    };

    /** The first N line reads at their lengths plus offsets, through each line's loop damping. */
    template <std::size_t N> void readLines (const float* offsets, float* z) noexcept;

    void updateDecay (const AlgorithmControls& controls) noexcept;
    void clampTaps() noexcept;
    float tankStageLengths (int group) const noexcept;
    /** One tank line's two nested stages; steady skips the allpasses' retuning checks. */
    float tankLine (int j, float x, const AlgorithmControls& controls, bool steady) noexcept;
    /** Whether every allpass is steady for the settings it plays at this decay. */
    bool allpassesAreSteady (float decaySeconds) const noexcept;

    bool tank;
    bool decayValid = false;
    /** Set when the allpasses were found steady at steadyDecay; cleared by anything that retunes them. */
    bool allpassesSteady = false;
    float steadyDecay = 0.0f;
    double sampleRate = 48000.0;
    float size = -1.0f;
    const NamedReverbProgram* program;
    std::array<float, 7> decayKey {};
    std::array<GlideDelayLine, numLines> lines;
    std::array<ReverbTapLine, 2> inputLines;
    std::array<GlideAllpass, 2> inputAllpasses;
    /** Group j feeds tank line j; stage 0 then stage 1. */
    std::array<std::array<TankStage, 2>, numTankLines> tankStages;
    LoopDamping damping;
    QuadratureOscillators oscillators;
    std::array<float, numTaps> tapDelay {}, tapGain {}, tapPan {};
    /** Where the taps read (left, and the right's longer ones), within the input lines. */
    std::array<ReverbTapLine::Tap, numTaps> tapsLeft {}, tapsRight {};
    int longestTapLeft = 1, longestTapRight = 1;
    /** Each line's share of the new input: its loop gain relative to the strongest, at most 1. */
    std::array<float, numLines> injectionWeight {};
};
} // namespace zel
