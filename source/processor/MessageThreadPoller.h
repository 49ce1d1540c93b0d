#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>

namespace Quenor::rt
{
/** Hands work from any thread to the message thread without posting a message.

    Any thread calls trigger(), which is one atomic store: no lock, no allocation, safe on the
    audio thread. The timer looks at the flag every period on the message thread and, when it was
    raised, lowers it and runs the callback once. Triggers between two ticks collapse into one call.
    Construct, start and destroy on the message thread. */
class MessageThreadPoller final : private juce::Timer
{
public:
    explicit MessageThreadPoller (std::function<void()> callbackToUse);
    ~MessageThreadPoller() override;

    void trigger() noexcept { pending.store (true, std::memory_order_release); }

    using juce::Timer::isTimerRunning;
    using juce::Timer::startTimer;
    using juce::Timer::stopTimer;

    /** Lowers the flag without running the callback. */
    void clearPending() noexcept { pending.store (false); }

private:
    void timerCallback() override;

    std::function<void()> callback;
    std::atomic<bool> pending { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MessageThreadPoller)
};
} // namespace Quenor::rt
