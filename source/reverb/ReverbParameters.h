#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace zel
{
/** The settings of the reverb: the engine's parameter block, and the record the engine hands the
    bank for one program. The engine and the bank keep defaults of their own (engineDefaults() and
    bankDefaults()): each starts on them and falls back to them for a non-finite value. A default-
    constructed block holds the engine's. Sanitising clamps each value to the range stated beside
    it. */
struct ReverbParameters
{
    /** 0..1, equal-power dry/wet of the receiver's output. */
    float mix = 1.0f;
    /** 0.1..40 s. */
    float decaySeconds = 4.0f;
    /** 0..450 ms. */
    float preDelayMs = 20.0f;
    /** 500..22000 Hz; above it the decay is shortened by highDecayDb. */
    float dampingHz = 6000.0f;
    /** -48..12: the decay above dampingHz is 10^(highDecayDb / 60) times decaySeconds. */
    float highDecayDb = -18.0f;
    /** 40..3000 Hz. */
    float crossoverHz = 700.0f;
    /** 0.1..3: the decay below crossoverHz as a multiple of decaySeconds. */
    float bassMultiplier = 1.5f;
    /** 10..200. */
    float sizePercent = 100.0f;
    /** 0..100: the engine's own input diffuser, and the bank's diffusion. */
    float diffusionPercent = 50.0f;
    /** 0..150. */
    float earlyPercent = 100.0f;
    /** 0..150. */
    float latePercent = 100.0f;
    /** 0.01..12 Hz. */
    float modRateHz = 2.53f;
    /** 0..100. */
    float modDepthPercent = 38.0f;
    /** 300..22000 Hz. */
    float lowPassHz = 8000.0f;
    /** 5..1800 Hz. */
    float highPassHz = 10.0f;
    /** 0..100. */
    float shapePercent = 50.0f;
    /** 0..2: the bank's voicing. */
    std::int32_t mode = 0;

    // Read by the engine only.
    /** Side gain 1.15 when true; a mono sum when false. */
    bool stereoInput = true;
    /** -24..12 dB. */
    float outputLevelDb = 0.0f;
    /** 0..200. */
    float widthPercent = 100.0f;
    /** 0..100; 50 is flat, 100 raises the highs by 9 dB and lowers the lows by 15 dB. */
    float tilt = 50.0f;
    /** 0..769: 0..18 early-late programs, 19..769 bank ids programId - 19. */
    std::int32_t programId = 0;

    // Read by the bank only; the engine sets it from programId.
    /** 0..750: the bank id. */
    std::int32_t programIndex = 0;

    /** What an engine starts on and falls back to. */
    static ReverbParameters engineDefaults() noexcept { return {}; }

    /** What a bank starts on and falls back to: a shorter, brighter, slower-moving program in the
        middle voicing. */
    static ReverbParameters bankDefaults() noexcept
    {
        ReverbParameters p;
        p.decaySeconds = 3.5f;
        p.preDelayMs = 18.0f;
        p.highDecayDb = -14.0f;
        p.crossoverHz = 500.0f;
        p.bassMultiplier = 1.25f;
        p.modRateHz = 1.2f;
        p.modDepthPercent = 35.0f;
        p.lowPassHz = 16000.0f;
        p.mode = 1;
        return p;
    }
};

/** A non-finite value becomes fallback, then the value is limited to lo..hi. */
inline float sanitiseParameter (float value, float lo, float hi, float fallback) noexcept
{
    return std::clamp (std::isfinite (value) ? value : fallback, lo, hi);
}

/** Sanitises the fields the engine and the bank both read, with the ranges both take: a non-finite
    value becomes the one in fallback, then each is clamped. The mode and the program fields are
    left to each receiver. */
inline void sanitiseSharedParameters (ReverbParameters& r, const ReverbParameters& fallback) noexcept
{
    const auto& d = fallback;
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
} // namespace zel
