#pragma once

namespace Quenor::platform
{
/** The window system's keyboard input (on X11 the input focus) for the plug-in's own windows: the
    window a host embeds in one of its windows, and top-level windows of the plug-in's own. Windows
    are the native handles of JUCE's peers (ComponentPeer::getNativeHandle). Message thread. Where
    there is no X display every call does nothing and answers false. */

/** Whether there is a window system to ask. */
bool hasWindowSystem();

/** Whether the window system can give window the keyboard input now (on X11: the window is
    viewable, which a new window becomes only once it has been mapped, by a window manager in its
    own time). */
bool canTakeKeyboardInput (void* window);

/** Whether keyboard input goes to window, or to a window inside it, now. */
bool hasKeyboardInput (void* window);

/** Whether keyboard input goes to the host's top-level window holding window (or a window inside
    it) but not to window itself. */
bool hostHasKeyboardInput (void* window);

/** Whether keyboard input goes to no window at all (on X11: the focus is None, pointer root or the
    root window), as when the window that had it closed and the focus fell back to the root. */
bool keyboardInputIsNowhere();

/** Where keyboard input goes when a claim ends: the host's top-level window that holds the claiming
    window, or "pointer root" where nothing held the input before. */
struct KeyboardReturn
{
    unsigned long window = 0;
    bool pointerRoot = false;
};

/** Asks for the keyboard input for window: an XEmbed focus request to the window it is embedded in
    (a host that speaks XEmbed then moves its own focus to it, so later focus changes of the
    window manager come back to it), and the input focus set on the window at the current server
    time (hosts that do not). The window must be viewable; otherwise nothing is asked. */
KeyboardReturn claimKeyboardInput (void* window);

/** How keys go back to a host's top-level window. */
enum class KeyboardReturnStyle
{
    /** The input focus on the top-level, and the host asked to take it as its window manager would
        (WM_TAKE_FOCUS) where it says it does: a host like GTK then puts it on a focus window of its
        own. Focus on the top-level alone still sends the keys to whichever window inside it lies
        under the pointer, often the plug-in's. */
    askTheHost,
    /** The input focus on the top-level only: for a host that answers the request by handing the
        focus straight back to the embedded window it holds as focused (an XEmbed host). */
    topLevelOnly
};

/** Gives keyboard input back to where the claim found it, but only while window (or a window inside
    it) still holds it: a user who has gone to another window keeps it there. */
void returnKeyboardInput (const KeyboardReturn& target, void* window,
                          KeyboardReturnStyle style = KeyboardReturnStyle::askTheHost);

/** Marks the top-level window as a transient of the host's top-level window that holds owner, so a
    window manager keeps it above that window and gives it the focus like a dialog of the host. */
void makeTransientFor (void* window, void* owner);
} // namespace Quenor::platform
