#pragma once

#include "dsp/ModulationUnit.h"
#include "engine/EngineBlock.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

namespace zel
{
/** The wet chain's chorus and vibrato: the Mod controls set both units, one of them is heard, and
    a switch crossfades over 30 ms once the new unit's delay line holds real signal (a quick switch
    back to a unit still running fades at once). An inactive unit is not run.

    prepare allocates (the units' delay lines); everything else runs on the audio thread. */
class ModulationStage
{
public:
    void prepare (double sampleRate);

    /** Clears both units and the selection. */
    void reset() noexcept;

    /** Selects the chorus or the vibrato. */
    void select (bool useVibrato) noexcept;

    /** Both units' settings from the controls; sent only when one of them moved. */
    void updateSettings (float speed, bool syncOn, float mod, float richWeight, bool stereo, float rate,
                         float detune) noexcept;

    /** True when updateSettings with these values would change nothing. */
    bool holdsSettings (float speed, bool syncOn, float mod, float richWeight, bool stereo, float rate,
                        float detune) const noexcept
    {
        return settingsValid && settingsCache == settingsInputs (speed, syncOn, mod, richWeight, stereo, rate, detune);
    }

    /** The sub-block through the selected unit (or the crossfade of both), cleaned of non-finite
        values, into out. */
    void process (const float* inL, const float* inR, float* outL, float* outR, int n) noexcept;

private:
    /** The next block selects the unit afresh, with no crossfade, and sends the settings again. */
    void resetSelection() noexcept;

    ModulationUnit chorus, vibrato;
    double sampleRate = 44100.0;

    juce::SmoothedValue<float> unitCrossfade;
    std::array<bool, 2> unitActive { true, false };
    int unitWarmup = 0;
    int unitSelected = 0;
    bool unitReady = false;

    static std::array<float, 7> settingsInputs (float speed, bool syncOn, float mod, float richWeight, bool stereo,
                                                float rate, float detune) noexcept
    {
        return { speed, syncOn ? 1.0f : 0.0f, mod, richWeight, stereo ? 1.0f : 0.0f, rate, detune };
    }

    std::array<float, 7> settingsCache {};
    bool settingsValid = false;
};
} // namespace zel
