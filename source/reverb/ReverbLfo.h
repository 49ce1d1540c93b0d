#pragma once

#include "reverb/ReverbMath.h"

#include <algorithm>

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace zel
{
template <std::size_t N> class ReverbLfoBank;

/** The reverbs' modulation oscillator: two sines at rate multiples ratioA and ratioB plus a slowly
    wandering random value (a new target every 0.35 to 1.45 s, approached with a 0.45 s one-pole).
    Output 0.72 sin A + 0.2 sin B + 0.08 random, within -1..1.

    The owner seeds it and sets its phases and ratios in prepare, and calls reset from its own reset.
    Everything is real-time safe; next runs the two sines per sample (a polynomial, within 2.5e-7
    of sin), the random step only when a new target is due and the exponential only when the sample
    rate changes. next is defined here so that the networks' per-line loops inline it. Audio
    thread. */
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

    /** Library sines instead of the polynomial, for loops that quantise their signal: there the
        polynomial's last-bit differences move samples across quantiser steps. */
    void setExactSine (bool useExactSine) noexcept { exactSine = useExactSine; }

    /** Phases, random value and target to 0 and a new target on the next step; the generator
        returns to its seed only for a named program. */
    void reset() noexcept;

    /** Advances by one sample at rateHz (limited to 0..20) and returns the value. The phase steps
        of the last two rates are kept, so a steady rate (or an oscillator read at two rates, as a
        borrowed one is) costs no division per sample. */
    [[gnu::always_inline]] float next (float rateHz, double sampleRate) noexcept
    {
        advance (rateHz, sampleRate);
        const float sinA = exactSine ? std::sin (phaseA) : sinOfPhase (phaseA);
        const float sinB = exactSine ? std::sin (phaseB) : sinOfPhase (phaseB);
        return combine (sinA, sinB);
    }

    /** next without its sines and output: moves the phases and the random value on by one sample.
        For callers that work out the sines of many oscillators together (see ReverbLfoLanes). */
    [[gnu::always_inline]] void advance (float rateHz, double sampleRate) noexcept
    {
        const Step& step = stepFor (rateHz, sampleRate);
        phaseB = wrapPhase ((float) (phaseB + step.incrementB));
        phaseA = wrapPhase ((float) (phaseA + step.incrementA));

        if (--countdown < 1)
            startRandomStep (step.rate);

        if (step.rate != lastSampleRate)
            setSmoothingRate (step.rate);

        randomValue += (randomTarget - randomValue) * smoothing;
    }

    /** The output for the sines of the current phases. */
    [[gnu::always_inline]] float combine (float sinA, float sinB) const noexcept
    {
        return combine (sinA, sinB, randomValue);
    }

    /** The output for the sines of the phases and a random value taken on one step. */
    [[gnu::always_inline]] static float combine (float sinA, float sinB, float random) noexcept
    {
        const float y = 0.72f * sinA + 0.2f * sinB + 0.08f * random;
        return std::isfinite (y) ? y : 0.0f;
    }

    bool usesExactSine() const noexcept { return exactSine; }

    float getPhaseA() const noexcept { return phaseA; }
    float getPhaseB() const noexcept { return phaseB; }
    float getRandomValue() const noexcept { return randomValue; }
    std::uint32_t getState() const noexcept { return state; }
    std::uint32_t getResetSeed() const noexcept { return resetSeed; }

private:
    template <std::size_t> friend class ReverbLfoBank;

    static constexpr float twoPi = 6.2831853071795864f;

    /** Back into [0, 2 pi); a non-finite phase restarts at 0. */
    static float wrapPhase (float phase) noexcept
    {
        return phase >= 0.0f && phase < twoPi ? phase : wrapPhaseOutside (phase);
    }

    static float wrapPhaseOutside (float phase) noexcept;
    /** A new random target and the time until the next one. */
    void startRandomStep (double rate) noexcept;
    void setSmoothingRate (double rate) noexcept;

    /** The phase steps of one rate, in radians per sample. */
    struct Step
    {
        float rateHz = -1.0f;
        double sampleRate = -1.0, rate = 1.0, incrementA = 0.0, incrementB = 0.0;
    };

    [[gnu::always_inline]] const Step& stepFor (float rateHz, double sampleRate) noexcept
    {
        if (rateHz == steps[0].rateHz && sampleRate == steps[0].sampleRate)
            return steps[0];

        if (rateHz == steps[1].rateHz && sampleRate == steps[1].sampleRate)
            return steps[1];

        return makeStep (rateHz, sampleRate);
    }

    /** Replaces the older of the two kept steps with the steps for this rate. */
    const Step& makeStep (float rateHz, double sampleRate) noexcept;

    /** The sample rate a step runs at: at least 1, 1 when not finite. */
    static double stepRate (double sampleRate) noexcept
    {
        return std::isfinite (sampleRate) ? std::max (sampleRate, 1.0) : 1.0;
    }

    /** The phase step in radians per sample of a rate multiple. */
    static double phaseIncrement (float rateHz, float ratio, double rate) noexcept
    {
        const float w = twoPi * clampFinite (rateHz, 0.0f, 20.0f);
        return w * ratio / rate;
    }
    void forgetSteps() noexcept;

    Step steps[2];
    int olderStep = 0;
    bool namedProgram = false, exactSine = false;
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
