/*
 * Keeps the fade clock as an atomic function pointer that starts at the framework counter; readers
 * load it relaxed, so a swap needs no lock.
 */
#include "ui/FadeClock.h"

#include <atomic>

namespace zel
{
namespace
{
juce::uint32 frameworkCounter() noexcept
{
    return juce::Time::getMillisecondCounter();
}

std::atomic<FadeClockSource> clockSource { &frameworkCounter };
} // namespace

juce::uint32 fadeClockMs() noexcept
{
    return clockSource.load (std::memory_order_relaxed)();
}

double fadeClockHiResMs() noexcept
{
    const auto source = clockSource.load (std::memory_order_relaxed);
    // An installed clock only yields whole milliseconds, so its value is widened instead of
    // reading the framework's finer counter.
    return source == &frameworkCounter ? juce::Time::getMillisecondCounterHiRes() : (double) source();
}

void setFadeClockSource (FadeClockSource source) noexcept
{
    clockSource.store (source != nullptr ? source : &frameworkCounter, std::memory_order_relaxed);
}
} // namespace zel
