#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "platform/KeyboardInput.h"

#include <juce_gui_basics/juce_gui_basics.h>

// Every call goes through JUCE's own dynamically loaded Xlib (X11Symbols) on JUCE's display, so
// the module needs no libX11 of its own to load where there is no X server, and stays in step with
// the connection JUCE reads its events from.

namespace Quenor::platform
{
namespace
{
constexpr long xembedRequestFocus = 3;

::Display* display()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
}

::Window toWindow (void* handle)
{
    return (::Window) (juce::pointer_sized_uint) handle;
}

::Window parentOf (::Display* d, ::Window window, ::Window& root)
{
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned int count = 0;

    if (juce::X11Symbols::getInstance()->xQueryTree (d, window, &root, &parent, &children, &count) == 0)
        return 0;

    if (children != nullptr)
        juce::X11Symbols::getInstance()->xFree (children);

    return parent;
}

bool hasProperty (::Display* d, ::Window window, const char* name)
{
    const auto atom = juce::XWindowSystemUtilities::Atoms::getIfExists (d, name);
    if (atom == None)
        return false;

    juce::XWindowSystemUtilities::GetXProperty property (d, window, atom, 0, 1, false, AnyPropertyType);
    return property.success && property.actualType != None;
}

/** The host's top-level window holding window: the first ancestor a window manager manages (it has
    WM_STATE), or without one the ancestor right below the root. */
::Window topLevelOf (::Display* d, ::Window window)
{
    ::Window root = 0;
    auto current = window;

    for (int depth = 0; depth < 64; ++depth)
    {
        if (hasProperty (d, current, "WM_STATE"))
            return current;

        const auto parent = parentOf (d, current, root);
        if (parent == 0 || parent == root)
            return current;

        current = parent;
    }

    return current;
}

bool isViewable (::Display* d, ::Window window)
{
    XWindowAttributes attributes;
    return juce::X11Symbols::getInstance()->xGetWindowAttributes (d, window, &attributes) != 0
        && attributes.map_state == IsViewable;
}

bool focusIsWithin (::Display* d, ::Window window)
{
    ::Window focus = 0;
    int revert = 0;
    juce::X11Symbols::getInstance()->xGetInputFocus (d, &focus, &revert);

    ::Window root = 0;
    for (int depth = 0; depth < 64 && focus != None && focus != PointerRoot; ++depth)
    {
        if (focus == window)
            return true;

        focus = parentOf (d, focus, root);
        if (focus == root)
            return false;
    }

    return false;
}

/** The server's time now, read from the property-change event of a zero-length append to a window
    of our own: the timestamp a focus request must carry (CurrentTime would let any older request of
    the window manager or the host undo it). */
::Time serverTime (::Display* d)
{
    auto* x11 = juce::X11Symbols::getInstance();
    const auto root = x11->xDefaultRootWindow (d);

    XSetWindowAttributes attributes {};
    attributes.event_mask = PropertyChangeMask;
    const auto stamp = x11->xCreateWindow (d, root, -10, -10, 1, 1, 0, 0, InputOnly, nullptr, CWEventMask, &attributes);
    if (stamp == 0)
        return CurrentTime;

    const auto atom = juce::XWindowSystemUtilities::Atoms::getCreating (d, "_QUENOR_TIMESTAMP");
    unsigned char nothing = 0;
    x11->xChangeProperty (d, stamp, atom, XA_STRING, 8, PropModeAppend, &nothing, 0);
    x11->xSync (d, False);

    XEvent event;
    auto time = (::Time) CurrentTime;
    if (x11->xCheckTypedWindowEvent (d, stamp, PropertyNotify, &event))
        time = event.xproperty.time;

    x11->xDestroyWindow (d, stamp);
    return time;
}

/** Whether window is embedded by a host (its parent is not the root, and no window manager manages
    it) and takes part in XEmbed (JUCE gives its windows the _XEMBED_INFO property). */
::Window xembedEmbedderOf (::Display* d, ::Window window)
{
    if (hasProperty (d, window, "WM_STATE") || ! hasProperty (d, window, "_XEMBED_INFO"))
        return 0;

    ::Window root = 0;
    const auto parent = parentOf (d, window, root);
    return parent != root ? parent : 0;
}

/** Whether window lists WM_TAKE_FOCUS among its WM_PROTOCOLS: it then puts the input focus where
    it wants it itself when asked to take it. */
bool takesFocusItself (::Display* d, ::Window window)
{
    const auto protocols = juce::XWindowSystemUtilities::Atoms::getIfExists (d, "WM_PROTOCOLS");
    const auto takeFocus = juce::XWindowSystemUtilities::Atoms::getIfExists (d, "WM_TAKE_FOCUS");
    if (protocols == None || takeFocus == None)
        return false;

    juce::XWindowSystemUtilities::GetXProperty property (d, window, protocols, 0, 32, false, XA_ATOM);
    if (! property.success || property.actualType != XA_ATOM || property.actualFormat != 32)
        return false;

    const auto* atoms = reinterpret_cast<const unsigned long*> (property.data);
    for (unsigned long i = 0; i < property.numItems; ++i)
        if ((::Atom) atoms[i] == takeFocus)
            return true;

    return false;
}

/** Sends window a 32-bit client message of its creator's (no event mask) with two data words. */
void sendClientMessage (::Display* d, ::Window window, const char* type, long first, long second)
{
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = juce::XWindowSystemUtilities::Atoms::getCreating (d, type);
    event.xclient.format = 32;
    event.xclient.data.l[0] = first;
    event.xclient.data.l[1] = second;
    juce::X11Symbols::getInstance()->xSendEvent (d, window, False, NoEventMask, &event);
}

/** Asks window to take the input focus, as a window manager does (WM_TAKE_FOCUS). */
void sendTakeFocus (::Display* d, ::Window window, ::Time time)
{
    sendClientMessage (d, window, "WM_PROTOCOLS",
                       (long) juce::XWindowSystemUtilities::Atoms::getCreating (d, "WM_TAKE_FOCUS"), (long) time);
}

void sendXEmbedRequestFocus (::Display* d, ::Window embedder, ::Time time)
{
    sendClientMessage (d, embedder, "_XEMBED", (long) time, xembedRequestFocus);
}
} // namespace

bool hasWindowSystem()
{
    return display() != nullptr;
}

bool canTakeKeyboardInput (void* window)
{
    auto* d = display();
    if (d == nullptr || window == nullptr)
        return false;

    const juce::XWindowSystemUtilities::ScopedXLock xLock;
    return isViewable (d, toWindow (window));
}

bool hasKeyboardInput (void* window)
{
    auto* d = display();
    if (d == nullptr || window == nullptr)
        return false;

    const juce::XWindowSystemUtilities::ScopedXLock xLock;
    return focusIsWithin (d, toWindow (window));
}

bool hostHasKeyboardInput (void* window)
{
    auto* d = display();
    if (d == nullptr || window == nullptr)
        return false;

    const juce::XWindowSystemUtilities::ScopedXLock xLock;
    const auto w = toWindow (window);
    return ! focusIsWithin (d, w) && focusIsWithin (d, topLevelOf (d, w));
}

bool keyboardInputIsNowhere()
{
    auto* d = display();
    if (d == nullptr)
        return false;

    const juce::XWindowSystemUtilities::ScopedXLock xLock;
    ::Window focus = 0;
    int revert = 0;
    juce::X11Symbols::getInstance()->xGetInputFocus (d, &focus, &revert);
    return focus == None || focus == PointerRoot || focus == DefaultRootWindow (d);
}

KeyboardReturn claimKeyboardInput (void* handle)
{
    auto* d = display();
    if (d == nullptr || handle == nullptr)
        return {};

    const auto window = toWindow (handle);
    auto* x11 = juce::X11Symbols::getInstance();
    const juce::XWindowSystemUtilities::ScopedXLock xLock;

    KeyboardReturn previous;
    ::Window focus = 0;
    int revert = 0;
    x11->xGetInputFocus (d, &focus, &revert);
    previous.pointerRoot = focus == None || focus == PointerRoot;
    previous.window = previous.pointerRoot ? 0 : (unsigned long) topLevelOf (d, window);

    if (! isViewable (d, window))
        return previous;

    const auto time = serverTime (d);

    if (const auto embedder = xembedEmbedderOf (d, window))
        sendXEmbedRequestFocus (d, embedder, time);

    x11->xSetInputFocus (d, window, RevertToParent, time);
    x11->xFlush (d);
    return previous;
}

void returnKeyboardInput (const KeyboardReturn& target, void* handle, KeyboardReturnStyle style)
{
    auto* d = display();
    if (d == nullptr || handle == nullptr || (target.window == 0 && ! target.pointerRoot))
        return;

    const auto window = toWindow (handle);
    auto* x11 = juce::X11Symbols::getInstance();
    const juce::XWindowSystemUtilities::ScopedXLock xLock;

    if (! focusIsWithin (d, window))
        return;

    const auto time = serverTime (d);

    if (target.pointerRoot)
        x11->xSetInputFocus (d, PointerRoot, RevertToPointerRoot, time);
    else if (const auto host = (::Window) target.window; isViewable (d, host))
    {
        x11->xSetInputFocus (d, host, RevertToParent, time);

        if (style == KeyboardReturnStyle::askTheHost && takesFocusItself (d, host))
            sendTakeFocus (d, host, time);
    }

    x11->xFlush (d);
}

void makeTransientFor (void* handle, void* owner)
{
    auto* d = display();
    if (d == nullptr || handle == nullptr || owner == nullptr)
        return;

    const juce::XWindowSystemUtilities::ScopedXLock xLock;
    auto ownerTopLevel = topLevelOf (d, toWindow (owner));
    juce::X11Symbols::getInstance()->xChangeProperty (d, toWindow (handle), XA_WM_TRANSIENT_FOR, XA_WINDOW, 32,
                                                      PropModeReplace, (unsigned char*) &ownerTopLevel, 1);
}
} // namespace Quenor::platform
