#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <optional>

namespace zel
{
/** The host transport and the delay period, published by the audio thread for the editor's tempo
    pulse. A sequence lock: the writer makes `sequence` odd, stores the fields and makes it even
    again; readers never block the writer and skip a read that overlapped a publication. */
struct TransportSnapshot
{
    struct Values
    {
        bool isPlaying = false;
        double delayPeriodMs = 500.0;
        double phase = 0.0;
        uint32_t stampMs = 0;
        double staleAfterMs = 250.0;
    };

    std::atomic<int32_t> sequence { 0 };
    std::atomic<bool> isPlaying { false };
    std::atomic<double> delayPeriodMs { 500.0 };
    std::atomic<double> phase { 0.0 };
    std::atomic<double> staleAfterMs { 250.0 };
    std::atomic<uint32_t> stampMs { 0 };

    /** Writer-private: the last valid host tempo and the host time expected at the next block. */
    double hostBpm = 120.0;
    double predictedTimeSec = 0.0;

    /** One writer at a time: the audio thread, or prepare/release while the audio thread is idle. */
    void publish (const Values& values) noexcept;

    /** The reset record: not playing, period 500 ms, phase 0, stamped now, stale after 250 ms. */
    void publishReset() noexcept;

    /** A consistent read, or nothing when a publication overlapped it. Any thread. */
    std::optional<Values> read() const noexcept;
};
} // namespace zel
