#pragma once

#include <array>

namespace zel::ids
{
// Every parameter id, declared once. The strings are stored in hosts' projects and preset files.
inline constexpr const char* delayTimeMs = "zelDelayTimeMs";
inline constexpr const char* delaySyncOn = "zelDelaySyncOn";
inline constexpr const char* delayNote = "zelDelayNote";
inline constexpr const char* delayFeedback = "zelDelayFeedback";
inline constexpr const char* delayMix = "zelDelayMix";
inline constexpr const char* delayType = "zelDelayType";
inline constexpr const char* delayStyle = "zelDelayStyle";
inline constexpr const char* delayTone = "zelDelayTone";
inline constexpr const char* delayWidth = "zelDelayWidth";
inline constexpr const char* delayDrive = "zelDelayDrive";
inline constexpr const char* delayMod = "zelDelayMod";
inline constexpr const char* delayDetune = "zelDelayDetune";
inline constexpr const char* delayModMode = "zelDelayModMode";
inline constexpr const char* delayDuck = "zelDelayDuck";
inline constexpr const char* delayWetHpf = "zelDelayWetHpf";
inline constexpr const char* delayWetLpf = "zelDelayWetLpf";
inline constexpr const char* delaySpreadMs = "zelDelaySpreadMs";
inline constexpr const char* delayRateHz = "zelDelayRateHz";
inline constexpr const char* tubeMix = "tubeMix";
inline constexpr const char* reverbMode = "zelDelayReverbMode";
inline constexpr const char* reverbSend = "zelDelayReverbSend";
inline constexpr const char* reverbDecay = "zelDelayReverbDecay";
inline constexpr const char* reverbDamp = "zelDelayReverbDamp";
inline constexpr const char* bypassOn = "bypassOn";
inline constexpr const char* inputGain = "inputGain";
inline constexpr const char* outputGain = "outputGain";
inline constexpr const char* clipMode = "clipMode";

inline constexpr int numParameters = 27;
inline constexpr int numEngineParameters = 22;
inline constexpr int numSlotParameters = 26;

/** The processor's raw value pointers, in this order. Entries from firstEngineParameter on are,
    in the same order, the indices of the engine parameter snapshot. */
inline constexpr std::array<const char*, numParameters> rawValueOrder {
    bypassOn,      inputGain,     outputGain,  clipMode,     tubeMix,     delayTimeMs, delaySyncOn,
    delayNote,     delayFeedback, delayMix,    delayType,    delayStyle,  delayTone,   delayWidth,
    delayDrive,    delayMod,      delayDetune, delayModMode, delayDuck,   delayWetHpf, delayWetLpf,
    delaySpreadMs, delayRateHz,   reverbMode,  reverbSend,   reverbDecay, reverbDamp
};

enum RawIndex
{
    rawBypassOn = 0,
    rawInputGain,
    rawOutputGain,
    rawClipMode,
    rawTubeMix,
    firstEngineParameter
};

/** The 26 parameters of an A/B slot. Dirty bits and baselines are indexed by this order, which
    stored states rely on: never reorder it. */
inline constexpr std::array<const char*, numSlotParameters> slotParameterIds {
    inputGain,    outputGain,  tubeMix,     delayTimeMs, delaySyncOn,   delayNote,   delayFeedback,
    delayMix,     delayType,   delayStyle,  delayTone,   delayWidth,    delayDrive,  delayMod,
    delayModMode, delayDuck,   delayWetHpf, delayWetLpf, delaySpreadMs, delayRateHz, reverbMode,
    reverbSend,   reverbDecay, reverbDamp,  clipMode,    delayDetune
};
} // namespace zel::ids
