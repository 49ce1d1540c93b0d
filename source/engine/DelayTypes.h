#pragma once

#include <array>

namespace zel
{
/** The twelve delay types, in the order of the Mode choices. */
enum DelayType
{
    clean = 0,
    digital,
    slap,
    analog,
    tape,
    oldTape,
    richMod,
    phasey,
    bbd,
    loFi,
    diffused,
    quartz,
    numDelayTypes
};

/** The constant voicing filters and stages of one delay type. */
struct VoicingRecord
{
    float highPassHz, lowPassBrightHz, lowPassDarkHz;
    float bellHz, bellDb, bellQ;
    float shelfHz, shelfDb, shelfQ;
    float saturationBase, saturationMixBase;
    float bits; // 23.5 or more: no quantisation
    float holdFactor; // 1.5 or less: no sample hold
    bool phasey;
};

/** The per-type constants the block render and the voicing blend during a type crossfade. */
struct DelayTypeConstants
{
    float typeCharacter, lfoRateChorus, lfoRateVibrato, feedbackBoost;
    bool tapeLike; // no glides: the reads follow the smoothed time and the pitch bends
    float darkenByOverdrive, darkenByLevel, darkenByDelay, saturationByLevel, driveByOverdrive, warmthByOverdrive,
        bellByOverdrive, defaultBellHz, companderAmount, biasAmount, driveMakeupMax, analogTrim;
};

const VoicingRecord& voicingRecord (int type) noexcept;
const DelayTypeConstants& delayTypeConstants (int type) noexcept;

/** A type with its voicing record and constants, looked up again only when the type changes: the
    delay loop asks for them on every sample. */
struct DelayTypeTables
{
    int type = -1;
    const VoicingRecord* record = nullptr;
    const DelayTypeConstants* constants = nullptr;

    void select (int newType) noexcept
    {
        if (newType != type)
        {
            type = newType;
            record = &voicingRecord (newType);
            constants = &delayTypeConstants (newType);
        }
    }
};

/** Breakpoints (Tone %) and per-type rows (dB) of the tone compensation. */
inline constexpr std::array<float, 16> toneCompensationBreakpoints { 0,  10, 20, 25, 30, 40, 45, 50,
                                                                     55, 60, 65, 70, 75, 80, 90, 100 };
const std::array<float, 16>& toneCompensationRow (int type) noexcept;

/** Gain that offsets the loudness change of the tone tilt for a type; exactly 1 at Tone 50. */
float toneCompensation (float tone, int type) noexcept;

/** Rounds to a word length of bits (4..24, ties to even); 23.5 bits or more pass unchanged. */
float quantise (float x, float bits) noexcept;
} // namespace zel
