#pragma once

namespace Quenor::platform
{
/** Physical keys whose live state the automation gesture needs. */
enum class PhysicalKey
{
    control,
    shift,
    alt,
    system // the Windows key; Super on Linux
};

/** Whether the key is held right now, asked of the window system rather than taken from the last
    event. False when there is no display. Message thread. */
bool isKeyDownNow (PhysicalKey key);
} // namespace Quenor::platform
