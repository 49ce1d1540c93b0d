#pragma once

#include <cstdint>

namespace zel
{
/** The reverbs' modulation oscillator: two sines at rate multiples ratioA and ratioB plus a slowly
    wandering random value (a new target every 0.35 to 1.45 s, approached with a 0.45 s one-pole).
    Output 0.72 sin A + 0.2 sin B + 0.08 random, within -1..1.

    The owner seeds it and sets its phases and ratios in prepare, and calls reset from its own reset.
    Everything is real-time safe; next runs the two sines per sample and the exponential only when
    the sample rate changes. Audio thread. */
class ReverbLfo
{
public:
    /** The generator state before any seed is applied. */
    static constexpr std::uint32_t initialState = 0x9E3779B9u;

    /** Starts the random generator from initialState combined with seedOffset (exclusive or), and
        remembers that as the seed a named program's reset returns to. The result depends only on
        the offset, never on earlier seeding, so every prepare gives the same sequence. Also clears
        the random target and starts a new one on the next step. */
    void seed (std::uint32_t seedOffset) noexcept;

    void setPhases (float phaseARadians, float phaseBRadians) noexcept;
    void setRatios (float newRatioA, float newRatioB) noexcept;

    /** Set for the named programs: their reset also restarts the random generator from its seed. */
    void setNamedProgram (bool isNamedProgram) noexcept { namedProgram = isNamedProgram; }
    bool isNamedProgram() const noexcept { return namedProgram; }

    /** Phases, random value and target to 0 and a new target on the next step; the generator
        returns to its seed only for a named program. */
    void reset() noexcept;

    /** Advances by one sample at rateHz (limited to 0..20) and returns the value. */
    float next (float rateHz, double sampleRate) noexcept;

    float getPhaseA() const noexcept { return phaseA; }
    float getPhaseB() const noexcept { return phaseB; }
    float getRandomValue() const noexcept { return randomValue; }
    std::uint32_t getState() const noexcept { return state; }
    std::uint32_t getResetSeed() const noexcept { return resetSeed; }

private:
    bool namedProgram = false;
    double lastSampleRate = 0.0;
    float smoothing = 0.0f;
    float phaseA = 0.0f, phaseB = 0.0f;
    float ratioA = 1.0f, ratioB = 0.37f;
    float randomValue = 0.0f, randomTarget = 0.0f;
    int countdown = 1;
    std::uint32_t resetSeed = 1;
    std::uint32_t state = initialState;
};
} // namespace zel
