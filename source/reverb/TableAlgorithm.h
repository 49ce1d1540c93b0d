#pragma once

#include "reverb/AlgorithmRecords.h"
#include "reverb/GlideDelayLine.h"
#include "reverb/ReverbDelayLine.h"
#include "reverb/ReverbProgramTable.h"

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
    float getMidGain (int line) const noexcept { return damping[(std::size_t) line].midGain; }

private:
    /** The three-band loss of one trip round a line. */
    struct LoopDamping
    {
        float lowState = 0.0f, highState = 0.0f;
        float crossoverCoef = 0.0f, dampingCoef = 0.0f;
        float midGain = 0.0f, lowGain = 0.0f, highGain = 0.0f;

        float step (float y) noexcept
        {
            lowState = (1.0f - crossoverCoef) * y + crossoverCoef * lowState;
            highState = (1.0f - dampingCoef) * y + dampingCoef * highState;

            if (lowGain == midGain && highGain == midGain)
                return midGain * y;

            return (highState - lowState) * midGain + lowState * lowGain + (y - highState) * highGain;
        }
    };

    /** A sine by rotation, renormalised every 2048 steps. */
    struct QuadratureOscillator
    {
        float sine = 0.0f, cosine = 1.0f;
        float rotationSine = 0.0f, rotationCosine = 1.0f;
        float cachedRate = -1.0f;
        std::int32_t counter = 0;

        float step (float rateHz, double sampleRate) noexcept;
    };

    /** One nested stage of the tank: an outer allpass with an inner one on its read. */
    struct TankStage
    {
        GlideAllpass outer, inner;
    };

    void updateDecay (const AlgorithmControls& controls) noexcept;
    void clampTaps() noexcept;
    float tankStageLengths (int group) const noexcept;
    float tankLine (int j, float x, const AlgorithmControls& controls) noexcept;

    bool tank;
    bool decayValid = false;
    double sampleRate = 48000.0;
    float size = -1.0f;
    const NamedReverbProgram* program;
    std::array<float, 7> decayKey {};
    std::array<GlideDelayLine, numLines> lines;
    std::array<ReverbDelayLine, 2> inputLines;
    std::array<GlideAllpass, 2> inputAllpasses;
    /** Group j feeds tank line j; stage 0 then stage 1. */
    std::array<std::array<TankStage, 2>, numTankLines> tankStages;
    std::array<LoopDamping, numLines> damping;
    std::array<QuadratureOscillator, numLines> oscillators;
    std::array<float, numTaps> tapDelay {}, tapGain {}, tapPan {};
    /** The tap delays as read (left, and the right's longer ones), within the input lines. */
    std::array<float, numTaps> tapReadLeft {}, tapReadRight {};
    /** Each line's share of the new input: its loop gain relative to the strongest, at most 1. */
    std::array<float, numLines> injectionWeight {};
};
} // namespace zel
