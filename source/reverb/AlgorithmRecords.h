#pragma once

#include "reverb/AlgorithmControls.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zel
{
/** The settings of one reverb program as the engine hands them to a program kind (the bank or the
    early-late algorithm). The defaults are the bank's own; each receiver sanitises with its own
    ranges before use. */
struct AlgorithmParameters
{
    /** 0..1, equal-power dry/wet of the receiver's output. */
    float mix = 1.0f;
    float decaySeconds = 3.5f;
    float preDelayMs = 18.0f;
    /** Above this the decay is shortened by highDecayDb. */
    float dampingHz = 6000.0f;
    /** 10^(highDecayDb / 60) is the decay above dampingHz as a ratio of decaySeconds. */
    float highDecayDb = -14.0f;
    float crossoverHz = 500.0f;
    /** Decay below crossoverHz as a ratio of decaySeconds. */
    float bassMultiplier = 1.25f;
    float sizePercent = 100.0f;
    float diffusionPercent = 50.0f;
    float earlyPercent = 100.0f;
    float latePercent = 100.0f;
    float modRateHz = 1.2f;
    float modDepthPercent = 35.0f;
    float lowPassHz = 16000.0f;
    float highPassHz = 10.0f;
    float shapePercent = 50.0f;
    /** Bank id (bank) or early-late program (early-late kind). */
    std::int32_t programIndex = 0;
    /** Voicing 0..2. */
    std::int32_t mode = 1;
};

/** A non-finite value becomes fallback, then the value is limited to lo..hi. */
inline float sanitiseParameter (float value, float lo, float hi, float fallback) noexcept
{
    return std::clamp (std::isfinite (value) ? value : fallback, lo, hi);
}

/** Sanitises the fields the engine's parameter block and AlgorithmParameters have in common, with
    the ranges both take: a non-finite value becomes the record's default, then each is clamped. */
template <typename Record> void sanitiseSharedParameters (Record& r) noexcept
{
    const Record d;
    r.mix = sanitiseParameter (r.mix, 0.0f, 1.0f, d.mix);
    r.decaySeconds = sanitiseParameter (r.decaySeconds, 0.1f, 40.0f, d.decaySeconds);
    r.preDelayMs = sanitiseParameter (r.preDelayMs, 0.0f, 450.0f, d.preDelayMs);
    r.dampingHz = sanitiseParameter (r.dampingHz, 500.0f, 22000.0f, d.dampingHz);
    r.highDecayDb = sanitiseParameter (r.highDecayDb, -48.0f, 12.0f, d.highDecayDb);
    r.crossoverHz = sanitiseParameter (r.crossoverHz, 40.0f, 3000.0f, d.crossoverHz);
    r.bassMultiplier = sanitiseParameter (r.bassMultiplier, 0.1f, 3.0f, d.bassMultiplier);
    r.sizePercent = sanitiseParameter (r.sizePercent, 10.0f, 200.0f, d.sizePercent);
    r.diffusionPercent = sanitiseParameter (r.diffusionPercent, 0.0f, 100.0f, d.diffusionPercent);
    r.earlyPercent = sanitiseParameter (r.earlyPercent, 0.0f, 150.0f, d.earlyPercent);
    r.latePercent = sanitiseParameter (r.latePercent, 0.0f, 150.0f, d.latePercent);
    r.modRateHz = sanitiseParameter (r.modRateHz, 0.01f, 12.0f, d.modRateHz);
    r.modDepthPercent = sanitiseParameter (r.modDepthPercent, 0.0f, 100.0f, d.modDepthPercent);
    r.lowPassHz = sanitiseParameter (r.lowPassHz, 300.0f, 22000.0f, d.lowPassHz);
    r.highPassHz = sanitiseParameter (r.highPassHz, 5.0f, 1800.0f, d.highPassHz);
    r.shapePercent = sanitiseParameter (r.shapePercent, 0.0f, 100.0f, d.shapePercent);
}

/** The per-sample settings of the stage behind an algorithm set's raw outputs. */
struct OutputControls
{
    float earlyLevel = 1.0f;
    float lateLevel = 1.0f;
    /** 0 plays modulation unit A only, 1 unit B only. */
    float unitBlend = 0.0f;
    float highPassCoef = 0.0f;
    float lowPassCoef = 0.0f;
    float drive = 0.0f;
    float outputTrim = 1.0f;
};

/** What every algorithm type delivers per sample: an early and a late stereo pair. */
struct AlgorithmOutputs
{
    float earlyLeft = 0.0f;
    float earlyRight = 0.0f;
    float lateLeft = 0.0f;
    float lateRight = 0.0f;
};
} // namespace zel
