#pragma once

#include <array>

namespace zel
{
/** One peaking filter of a program's fixed EQ. */
struct BankEqBand
{
    float gainDb;
    float frequencyHz;
};

/** The two peaking filters that colour one bank program. */
struct BankProgramEq
{
    int bankId;
    BankEqBand first, second;
};

/** The decays (s) at which the loudness compensation is tabled; 0 dB at 4 s. */
extern const std::array<float, 20> bankLoudnessDecayAxis;

/** The loudness compensation row (dB over bankLoudnessDecayAxis) of a bank id, or nullptr. */
const std::array<float, 20>* getBankLoudnessRow (int bankId) noexcept;

/** The loudness compensation in dB of a row at a decay (limited to 0.1..40 s), interpolated over the
    logarithm of the decay. */
float bankLoudnessDb (const std::array<float, 20>& row, float decaySeconds) noexcept;

/** The fixed EQ of a bank id, or nullptr for the programs without one. */
const BankProgramEq* getBankProgramEq (int bankId) noexcept;

/** The output gain that levels a bank program at a sample rate, interpolated linearly between the
    tabled rates (44.1 to 192 kHz, held beyond them). The voicing mode does not change it. Ids
    without a row give 1. */
float calibrationGain (int bankId, int mode, double sampleRate) noexcept;
} // namespace zel
