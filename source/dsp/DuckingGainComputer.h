#pragma once

namespace zel
{
/** Turns the input level and the Duck amount into a gain for the wet signal, so echoes sit under a
    performance and rise in its gaps: a 6 ms attack towards up to 24 dB of reduction, and an eased
    320 ms release. Audio thread; one call per sample. */
class DuckingGainComputer
{
public:
    /** Sets the timing for a sample rate and puts the computer to rest. */
    void prepare (double sampleRate) noexcept;

    /** Puts the computer to rest, keeping its timing. */
    void reset() noexcept;

    /** True when no reduction is held or releasing: with a zero amount every gain is then 1. */
    bool isAtRest() const noexcept { return reductionDb == 0.0 && ! releasing && lastGain == 1.0f; }

    /** Gain in (0, 1] for one sample of the input (left twice for mono) and the amount in percent. */
    float process (float left, float right, float amountPercent) noexcept;

private:
    double attackCoefficient = 0.0;
    double reductionDb = 0.0;
    double releaseStartDb = 0.0;
    double lastReductionDb = -1.0;
    int releaseLength = 1;
    int releaseCounter = 1;
    bool releasing = false;
    float lastGain = 1.0f;
};
} // namespace zel
