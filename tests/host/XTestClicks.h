#pragma once

#include <memory>

#include <string>
#include <vector>

namespace zel::test
{
/** A real left click at a screen position, made by the X server's XTest extension, so it reaches
    whichever client owns the window there (a plug-in's own JUCE included). False without XTest. */
bool xTestClick (int screenX, int screenY);

/** Moves the pointer to a screen position, as a user's mouse would. */
bool xTestMove (int screenX, int screenY);

/** Two real left clicks at a screen position, quick enough to count as a double-click. */
bool xTestDoubleClick (int screenX, int screenY);

/** Turns the mouse wheel by notches (positive: down) with the pointer at a screen position. */
bool xTestWheel (int screenX, int screenY, int notches);

/** Real key presses and releases for each character of text (letters, digits, space and common
    punctuation; capitals with Shift), sent to whichever window has the X input focus, as a user
    typing would. */
bool xTestType (const std::string& text);

/** Keys that type no text. */
enum class XTestKey
{
    returnKey,
    escapeKey
};

/** A real press and release of one key. */
bool xTestPress (XTestKey key);

/** The window that has the X input focus now (0 for none, 1 for "pointer root"). */
unsigned long xInputFocus();

/** Whether window is ancestor or equal to the window that has the X input focus. */
bool xInputFocusIsWithin (unsigned long window);

/** The window another client embeds in hostWindow: JUCE's host holds it in a window of its own
    (its XEmbed socket), so it is the one grandchild that window has. 0 when there is none. */
unsigned long xEmbeddedClientOf (unsigned long hostWindow);

/** A window's size as the X server has it; false when there is no such window. */
bool xWindowSize (unsigned long window, int& width, int& height);

/** While it lives, takes the X input focus back to a top-level window whenever a window inside it
    gets it, as a host that keeps the keys for its own window does in its own event handling: on a
    thread and an X connection of its own, at each focus change, however busy the message thread. */
class XFocusKeeper
{
public:
    explicit XFocusKeeper (unsigned long window);
    ~XFocusKeeper();

private:
    struct Watch;
    std::unique_ptr<Watch> watch;
};

/** Whether a window manager runs on the display (it names itself on the root window). */
bool xWindowManagerRuns();

/** A host's top-level window made the way GTK makes its own: a small focus window inside it takes
    the keys whenever the window is asked to take the focus (WM_TAKE_FOCUS, from a window manager or
    anyone), so they reach the host wherever the pointer is. On a thread and an X connection of its
    own, at the top left of the screen. */
class XFocusWindowHost
{
public:
    XFocusWindowHost (int width, int height);
    ~XFocusWindowHost();

    /** The top-level window. */
    unsigned long window() const;

    /** Moves a host's view window into the top-level, at its top left. */
    void adopt (unsigned long view);

    /** The small window inside it that takes the keys. */
    unsigned long focusWindow() const;

    /** Whether the top-level is on the screen. */
    bool isShown() const;

    /** The key presses the focus window has had. */
    int keysTaken() const;

private:
    struct Host;
    std::unique_ptr<Host> host;
};

/** The root window's pixels as 0xAARRGGBB rows (alpha opaque), for snapshots of what another
    client drew. Empty without a display. */
std::vector<unsigned int> grabScreen (int& width, int& height);

/** The pixels of one area of the screen, as grabScreen. */
std::vector<unsigned int> grabScreenArea (int x, int y, int width, int height);
} // namespace zel::test
