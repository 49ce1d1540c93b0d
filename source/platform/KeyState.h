#pragma once

#include <optional>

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

/** The keys and mouse buttons physically held at one moment. */
struct PhysicalInputState
{
    bool control = false;
    bool shift = false;
    bool alt = false;
    bool system = false;
    bool leftButton = false;
    bool rightButton = false;
    bool middleButton = false;

    bool isDown (PhysicalKey key) const noexcept;
};

/** What is held right now, asked of the window system (one pointer query) rather than taken from
    the last event. Everything reads as up when there is no display. Message thread. */
PhysicalInputState physicalInputStateNow();

/** Whether the key is held right now; see physicalInputStateNow(). */
bool isKeyDownNow (PhysicalKey key);

/** Makes physicalInputStateNow() return the given state instead of asking the window system, for
    tests that synthesise events; an empty value goes back to the window system. */
void setPhysicalInputStateOverride (std::optional<PhysicalInputState> state);
} // namespace Quenor::platform
