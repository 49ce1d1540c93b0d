#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace zel::test
{
/** How long a window test waits for something that should follow at once: generous, since CI runs
    these tests on two busy cores, where a message-loop turn can take a good part of a second. */
constexpr int patientMs = 10000;

/** Runs the message loop until done() holds or timeoutMs have passed, and says whether it holds.
    Timers tick every 16 ms, but a loaded machine may delay a tick many times that. */
inline bool runMessageLoopUntil (const std::function<bool()>& done, int timeoutMs = 3000)
{
    for (int waited = 0; waited < timeoutMs && ! done(); waited += 10)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    return done();
}
} // namespace zel::test
