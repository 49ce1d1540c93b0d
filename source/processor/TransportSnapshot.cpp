/*
 * Writer and reader of the transport snapshot's sequence lock: publish brackets its stores between
 * two increments of sequence, and read keeps its loads only when sequence was even before them and
 * unchanged after.
 */
#include "processor/TransportSnapshot.h"

namespace zel
{
void TransportSnapshot::publish (const Values& values) noexcept
{
    sequence.fetch_add (1);
    isPlaying.store (values.isPlaying);
    delayPeriodMs.store (values.delayPeriodMs);
    phase.store (values.phase);
    stampMs.store (values.stampMs);
    staleAfterMs.store (values.staleAfterMs);
    sequence.fetch_add (1);
}

void TransportSnapshot::publishReset() noexcept
{
    publish ({ false, 500.0, 0.0, juce::Time::getMillisecondCounter(), 250.0 });
}

std::optional<TransportSnapshot::Values> TransportSnapshot::read() const noexcept
{
    const auto first = sequence.load();

    if ((first & 1) != 0)
        return std::nullopt;

    Values values;
    values.isPlaying = isPlaying.load();
    values.delayPeriodMs = delayPeriodMs.load();
    values.phase = phase.load();
    values.stampMs = stampMs.load();
    values.staleAfterMs = staleAfterMs.load();

    // A changed count means a publication began or ended during the loads, so the fields may mix
    // two records.
    if (sequence.load() != first)
        return std::nullopt;

    return values;
}
} // namespace zel
