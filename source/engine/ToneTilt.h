#pragma once

#include "dsp/InlineFilters.h"
#include "engine/EngineBlock.h"

#include <array>

namespace zel
{
/** The Tone control on the wet lanes: a tilt of -24 dB (Tone 0) to +24 dB (Tone 100) pivoting at
    800 Hz, the delay type's loudness compensation of it (blended during a type fade), and the BBD
    type's broad 1.5 kHz colour.

    prepare allocates (the colour's coefficients); everything else runs on the audio thread. */
class ToneTilt
{
public:
    void prepare (double sampleRate);

    /** Clears the crossover and the colour filter. */
    void reset() noexcept;

    /** A block's start: the Tone value and whether it ramps, the active and incoming types. */
    void beginBlock (float tone, bool ramping, int activeType, int incomingType) noexcept;

    /** A run of n samples with Tone and type still, in place; the colour runs at bbdWeight > 0. */
    void processRun (float* wetL, float* wetR, int n, float tone, int type, float bbdWeight) noexcept;

    /** The tilt of such a run for another stage to take along, into run: false (and processRun
        needed) when the colour runs. */
    bool tiltForRun (float tone, int type, float bbdWeight, TiltRun& run) noexcept;

    /** One sample, in place: the compensation blends towards the incoming type's by v, and the
        colour runs (at bbdWeight) while colourRunning. */
    void processSample (float (&wet)[2], float tone, int type, int incomingType, float v, float bbdWeight,
                        bool colourRunning) noexcept;

private:
    void followType (float tone, int type) noexcept;

    float crossover = 0.0f;
    std::array<float, 2> lowState {};

    /** 1500 Hz, Q 0.2, +4.4 dB: the BBD type's colour. */
    BiquadPair colour;

    /** The run is compiled for AVX (the same arithmetic): the CPU has it. */
    bool vexEncoded = false;

    bool toneRamping = false;
    float highGain = 1.0f, lowGain = 1.0f;
    float compActive = 1.0f, compIncoming = 1.0f;
    int compActiveType = -1, compIncomingType = -1;
};
} // namespace zel
