#include "processor/MessageThreadPoller.h"

namespace Quenor::rt
{
MessageThreadPoller::MessageThreadPoller (std::function<void()> callbackToUse)
    : callback (std::move (callbackToUse))
{
    jassert (callback != nullptr);
}

MessageThreadPoller::~MessageThreadPoller()
{
    stopTimer();
    pending.store (false);
}

void MessageThreadPoller::timerCallback()
{
    // Lowered before the call, so a trigger from inside the callback counts for the next tick.
    if (pending.exchange (false))
        callback();
}
} // namespace Quenor::rt
