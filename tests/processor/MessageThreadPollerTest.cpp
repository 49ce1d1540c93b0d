#include "processor/MessageThreadPoller.h"

#include <gtest/gtest.h>

namespace
{
void runTicks (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

/** Runs the message loop until `calls` reaches `expected` (a loaded machine may delay a tick well
    past its 16 ms), then a few ticks more, so that a call too many shows too. */
template <typename Count> void runUntilCalls (const Count& calls, int expected)
{
    for (int waited = 0; waited < 3000 && (int) calls < expected; waited += 10)
        runTicks (10);

    runTicks (60);
}

TEST (MessageThreadPoller, TriggersBetweenTicksCollapseIntoOneCall)
{
    int calls = 0;
    Quenor::rt::MessageThreadPoller poller ([&] { ++calls; });

    poller.trigger(); // before the timer starts: runs at the first tick
    poller.startTimer (16);
    runUntilCalls (calls, 1);
    EXPECT_EQ (calls, 1);

    for (int i = 0; i < 10; ++i)
        poller.trigger();

    runUntilCalls (calls, 2);
    EXPECT_EQ (calls, 2);
}

TEST (MessageThreadPoller, ATriggerFromInsideTheCallbackRunsAtTheNextTick)
{
    int calls = 0;
    Quenor::rt::MessageThreadPoller* self = nullptr;
    Quenor::rt::MessageThreadPoller poller (
        [&]
        {
            if (++calls == 1)
                self->trigger();
        });
    self = &poller;
    poller.trigger();
    poller.startTimer (16);
    runUntilCalls (calls, 2);
    EXPECT_EQ (calls, 2);
}

TEST (MessageThreadPoller, DestroyingItWithTheFlagRaisedRunsNothing)
{
    int calls = 0;
    {
        Quenor::rt::MessageThreadPoller poller ([&] { ++calls; });
        poller.startTimer (16);
        poller.trigger();
    }
    runTicks (60);
    EXPECT_EQ (calls, 0);
}

TEST (MessageThreadPoller, TriggersFromOtherThreadsAreDelivered)
{
    std::atomic<int> calls { 0 };
    Quenor::rt::MessageThreadPoller poller ([&] { ++calls; });
    poller.startTimer (16);

    std::thread other ([&] { poller.trigger(); });
    other.join();
    runUntilCalls (calls, 1);
    EXPECT_EQ (calls.load(), 1);
}
} // namespace
