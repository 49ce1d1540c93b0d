#pragma once

namespace zel
{
/** The per-sample settings that the reverb bank hands to every algorithm type. The bank recomputes
    them from its smoothers on every sample; the defaults are a neutral medium-sized room. */
struct AlgorithmControls
{
    float decaySeconds = 3.0f;
    /** 0..1. */
    float diffusion = 0.5f;
    float sizeFactor = 1.0f;
    float modRateHz = 1.0f;
    /** 0..1, already scaled by the voicing's depth factor. */
    float modDepth = 0.3f;
    /** Decay time above the damping frequency as a ratio of decaySeconds. */
    float highDecayRatio = 0.7f;
    /** Decay time below the crossover as a ratio of decaySeconds. */
    float bassMultiplier = 1.2f;
    /** sqrt (dampingHz / 6000): damping glides in this domain. */
    float dampingRoot = 1.0f;
    float dampingHz = 6000.0f;
    float crossoverHz = 500.0f;
    /** Drive shape, 0..2.25. */
    float shape = 1.0f;
};
} // namespace zel
