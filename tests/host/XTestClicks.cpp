/*
 * Drives the X server as a user would and reads back what it shows, for tests of a host window and
 * an embedded editor. Clicks, wheel turns and key presses go through XTest on one shared
 * connection opened on first use, and each call syncs so the server has handled the events before
 * it returns. Focus and embedding queries walk the window tree with XQueryTree. XFocusKeeper and
 * XFocusWindowHost each run an XEventThread, a private connection served by its own thread, so
 * they react to focus and map events while the test's thread is busy.
 */
#include "host/XTestClicks.h"

// Kept apart from the tests because Xlib's macros (None, Bool, Status) clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <poll.h>

#include <atomic>
#include <functional>
#include <thread>

namespace zel::test
{
namespace
{
// The shared XTest connection is opened once, on the first call, and kept for the process. It is
// null when no display opens or the server lacks XTest, and then every input function below
// returns false or 0.
Display* xTestDisplay()
{
    static Display* display = []() -> Display*
    {
        auto* opened = XOpenDisplay (nullptr);
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        if (opened != nullptr && ! XTestQueryExtension (opened, &eventBase, &errorBase, &major, &minor))
            return nullptr;
        return opened;
    }();
    return display;
}

// Presses and releases the key for keySym. When shift is set, Shift is pressed before it and
// released after it, so the receiving client sees Shift held during the key.
void pressAndRelease (Display* display, KeySym keySym, bool shift)
{
    const auto shiftCode = XKeysymToKeycode (display, XK_Shift_L);
    const auto code = XKeysymToKeycode (display, keySym);

    if (shift)
        XTestFakeKeyEvent (display, shiftCode, True, 0);
    XTestFakeKeyEvent (display, code, True, 0);
    XTestFakeKeyEvent (display, code, False, 0);
    if (shift)
        XTestFakeKeyEvent (display, shiftCode, False, 0);
    // Waits until the server has processed the fake events, so they are delivered in order before
    // the pause.
    XSync (display, False);
    // A typist's pace: each key is its own event for the receiving client.
    std::this_thread::sleep_for (std::chrono::milliseconds (15));
}

// Makes one press and release of a pointer button where the pointer is: button 1 is the left
// button, and 4 and 5 are the wheel's up and down notches.
void buttonClick (Display* display, unsigned int button)
{
    XTestFakeButtonEvent (display, button, True, 0);
    // Syncing between press and release makes the server handle the press before the release
    // arrives.
    XSync (display, False);
    XTestFakeButtonEvent (display, button, False, 0);
    XSync (display, False);
}
/** The window's parent, or 0 (None) where X cannot tell, which ends a walk up the tree. */
Window parentOf (Display* display, Window w)
{
    // XQueryTree also hands back the child list, which must be freed even though only the parent
    // is wanted.
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (! XQueryTree (display, w, &root, &parent, &children, &count))
        return 0;
    if (children != nullptr)
        XFree (children);
    return parent;
}

/** An X connection of its own served on a thread of its own: each event goes to onEvent and, after
    each round of events or 5 ms without one, afterEvents runs. stop() ends the thread; the
    connection closes with the object. */
class XEventThread
{
public:
    XEventThread()
        : display (XOpenDisplay (nullptr))
    {
    }

    ~XEventThread()
    {
        stop();
        if (display != nullptr)
            XCloseDisplay (display);
    }

    // Call once, after any XSelectInput on display. The sync sends those requests before the
    // thread takes over the connection; from then on only that thread uses it.
    void start (std::function<void (XEvent&)> onEvent, std::function<void()> afterEvents)
    {
        XSync (display, False);
        thread = std::thread (
            [this, onEvent = std::move (onEvent), afterEvents = std::move (afterEvents)]
            {
                // Polling the connection's socket lets the thread sleep until X data arrives, for
                // at most 5 ms, so afterEvents still runs regularly.
                pollfd connection { ConnectionNumber (display), POLLIN, 0 };

                while (running)
                {
                    // Every queued event reaches onEvent before afterEvents runs once for the
                    // round.
                    while (XPending (display) > 0)
                    {
                        XEvent event;
                        XNextEvent (display, &event);
                        onEvent (event);
                    }

                    afterEvents();
                    poll (&connection, 1, 5);
                }
            });
    }

    // The destructor calls this too; a second call finds the thread already joined and only stores
    // false again.
    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    // Owned by this object and closed in its destructor. Members that copy it must be declared
    // after the XEventThread so it is opened first.
    Display* const display;

private:
    std::atomic<bool> running { true };
    std::thread thread;
};
} // namespace

bool xTestMove (int screenX, int screenY)
{
    auto* display = xTestDisplay();
    if (display == nullptr)
        return false;

    // Screen -1 means the screen the pointer is on now, and the position is in root coordinates.
    XTestFakeMotionEvent (display, -1, screenX, screenY, 0);
    XSync (display, False);
    return true;
}

bool xTestClick (int screenX, int screenY)
{
    if (! xTestMove (screenX, screenY))
        return false;

    // xTestMove has just shown that the display opened, so xTestDisplay() is non-null here.
    buttonClick (xTestDisplay(), 1);
    return true;
}

bool xTestDoubleClick (int screenX, int screenY)
{
    if (! xTestMove (screenX, screenY))
        return false;

    auto* display = xTestDisplay();
    buttonClick (display, 1);
    std::this_thread::sleep_for (std::chrono::milliseconds (60));
    buttonClick (display, 1);
    return true;
}

bool xTestWheel (int screenX, int screenY, int notches)
{
    if (! xTestMove (screenX, screenY))
        return false;

    auto* display = xTestDisplay();
    // Negative counts send button 4 clicks and positive ones button 5: notches = -3 sends three
    // button-4 clicks, and 0 sends nothing.
    for (int i = 0; i < (notches < 0 ? -notches : notches); ++i)
        buttonClick (display, notches < 0 ? 4u : 5u);
    return true;
}

bool xTestType (const std::string& text)
{
    auto* display = xTestDisplay();
    if (display == nullptr)
        return false;

    for (const auto c : text)
    {
        // For example, 'Q' is sent as keysym 'q' with Shift held, while every other character goes
        // unshifted as its own keysym. The cast through unsigned char keeps bytes above 127 from
        // turning negative.
        const bool capital = c >= 'A' && c <= 'Z';
        // Latin-1 keysyms equal the characters; capitals are the lower-case key with Shift.
        pressAndRelease (display, (KeySym) (capital ? c - 'A' + 'a' : (unsigned char) c), capital);
    }
    return true;
}

bool xTestPress (XTestKey key)
{
    auto* display = xTestDisplay();
    if (display == nullptr)
        return false;

    pressAndRelease (display, key == XTestKey::returnKey ? XK_Return : XK_Escape, false);
    return true;
}

// X reports 0 for None and 1 for PointerRoot; this also returns 0 when no display opens.
unsigned long xInputFocus()
{
    auto* display = xTestDisplay();
    if (display == nullptr)
        return 0;

    Window focus = 0;
    int revert = 0;
    XGetInputFocus (display, &focus, &revert);
    return (unsigned long) focus;
}

bool xInputFocusIsWithin (unsigned long window)
{
    auto* display = xTestDisplay();
    if (display == nullptr || window == 0)
        return false;

    const auto root = DefaultRootWindow (display);
    // Walks up from the focus window. The test w > PointerRoot stops at None or PointerRoot, and
    // reaching the root stops without a match, so focus on the root counts as not within window.
    for (auto w = (Window) xInputFocus(); w > PointerRoot && w != root;)
    {
        if (w == (Window) window)
            return true;

        w = parentOf (display, w);
    }
    return false;
}

// XQueryTree lists children in stacking order, bottom-most first, so with several candidates the
// first child of the lowest child that has any children is returned.
unsigned long xEmbeddedClientOf (unsigned long hostWindow)
{
    auto* display = xTestDisplay();
    if (display == nullptr || hostWindow == 0)
        return 0;

    auto childrenOf = [display] (Window window)
    {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        std::vector<Window> list;
        if (XQueryTree (display, window, &root, &parent, &children, &count) && children != nullptr)
        {
            list.assign (children, children + count);
            XFree (children);
        }
        return list;
    };

    for (const auto socket : childrenOf ((Window) hostWindow))
        for (const auto client : childrenOf (socket))
            return (unsigned long) client;

    return 0;
}

// XGetWindowAttributes returns zero for an unknown window. Whenever false is returned, width and
// height are left untouched.
bool xWindowSize (unsigned long window, int& width, int& height)
{
    auto* display = xTestDisplay();
    XWindowAttributes attributes;
    if (display == nullptr || window == 0 || XGetWindowAttributes (display, (Window) window, &attributes) == 0)
        return false;

    width = attributes.width;
    height = attributes.height;
    return true;
}

// Works on its own XEventThread: it selects focus changes on window and, after each round of
// events, moves the focus from any descendant back to window itself.
struct XFocusKeeper::Watch
{
    explicit Watch (Window windowToKeep)
        : window (windowToKeep)
    {
        if (display == nullptr)
            return;

        // Focus moving into or out of the window's tree reaches the window itself as FocusIn or
        // FocusOut (detail NotifyInferior and the like). After every focus change, and every few
        // milliseconds in case one slipped by, the keys are taken back.
        XSelectInput (display, window, FocusChangeMask);
        x.start ([] (XEvent&) {},
                 [this]
                 {
                     // Runs on the watch thread after each round and at least every 5 ms, so a
                     // missed FocusIn is made up within one poll timeout.
                     if (focusIsInside())
                     {
                         XSetInputFocus (display, window, RevertToParent, CurrentTime);
                         XSync (display, False);
                     }
                 });
    }

    ~Watch() { x.stop(); }

    // True only when the focus lies strictly inside window. Focus on window itself gives false, so
    // the keeper does not set it again every round.
    bool focusIsInside()
    {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus (display, &focus, &revert);

        const auto root = DefaultRootWindow (display);
        for (auto w = focus; w > PointerRoot && w != root;)
        {
            if (w == window)
                return focus != window;

            w = parentOf (display, w);
        }
        return false;
    }

    const Window window;
    XEventThread x;
    // Copied from x, which works only because x is declared before it.
    Display* const display = x.display;
};

XFocusKeeper::XFocusKeeper (unsigned long window)
    : watch (std::make_unique<Watch> ((Window) window))
{
}

XFocusKeeper::~XFocusKeeper() = default;

// A running window manager names itself by setting _NET_SUPPORTING_WM_CHECK on the root window to
// a window of its own; this function tests for that property.
bool xWindowManagerRuns()
{
    auto* display = xTestDisplay();
    if (display == nullptr)
        return false;

    // With only_if_exists True, 0 means no client ever interned the atom, so no manager can have
    // set it.
    const auto check = XInternAtom (display, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == 0)
        return false;

    Atom type = 0;
    int format = 0;
    unsigned long count = 0, left = 0;
    unsigned char* data = nullptr;
    // Reads one item of type WINDOW. Only a successful read that returns exactly one item counts
    // as a running manager.
    const auto found = XGetWindowProperty (display, DefaultRootWindow (display), check, 0, 1, False, XA_WINDOW, &type,
                                           &format, &count, &left, &data)
            == Success
        && count == 1;
    if (data != nullptr)
        XFree (data);
    return found;
}

// The host's event thread marks the top level shown on its MapNotify, counts key presses on the
// focus window and answers WM_TAKE_FOCUS messages by moving the focus there.
struct XFocusWindowHost::Host
{
    Host (int width, int height)
    {
        if (display == nullptr)
            return;

        protocols = XInternAtom (display, "WM_PROTOCOLS", False);
        takeFocus = XInternAtom (display, "WM_TAKE_FOCUS", False);

        const auto root = DefaultRootWindow (display);
        XSetWindowAttributes attributes {};
        attributes.background_pixel = BlackPixel (display, DefaultScreen (display));
        // Selecting StructureNotifyMask on the top level is what brings the MapNotify that sets
        // shown.
        attributes.event_mask = StructureNotifyMask;
        topLevel = XCreateWindow (display, root, 0, 0, (unsigned int) width, (unsigned int) height, 0, CopyFromParent,
                                  InputOutput, nullptr, CWBackPixel | CWEventMask, &attributes);
        // With WM_TAKE_FOCUS listed and the input hint True, the window follows ICCCM's locally
        // active model: a window manager may set the focus itself and also sends take-focus
        // messages.
        Atom list[] = { takeFocus };
        XSetWMProtocols (display, topLevel, list, 1);
        XWMHints hints {};
        hints.flags = InputHint;
        hints.input = True;
        XSetWMHints (display, topLevel, &hints);

        attributes.event_mask = KeyPressMask | FocusChangeMask;
        // The focus window is a 1 x 1 child at -1,-1 that selects key presses and focus changes.
        // The same attributes are reused with only the event mask changed.
        focus = XCreateWindow (display, topLevel, -1, -1, 1, 1, 0, CopyFromParent, InputOutput, nullptr,
                               CWBackPixel | CWEventMask, &attributes);
        XMapWindow (display, focus);
        XMapWindow (display, topLevel);
        // Started last, after both windows exist and are mapped; from here on only the thread uses
        // this connection.
        x.start ([this] (XEvent& event) { take (event); }, [] {});
    }

    ~Host()
    {
        x.stop();
        if (display != nullptr)
            XDestroyWindow (display, topLevel);
    }

    // Runs on the event thread. A WM_TAKE_FOCUS message carries the protocol atom in l[0] and a
    // server time in l[1]. Passing that time to XSetInputFocus keeps the server from discarding
    // the request as older than the last focus change.
    void take (const XEvent& event)
    {
        if (event.type == MapNotify && event.xmap.window == topLevel)
            shown = true;
        else if (event.type == KeyPress && event.xkey.window == focus)
            ++keys;
        else if (event.type == ClientMessage && event.xclient.message_type == protocols
                 && (Atom) event.xclient.data.l[0] == takeFocus)
        {
            XSetInputFocus (display, focus, RevertToParent, (Time) event.xclient.data.l[1]);
            XSync (display, False);
        }
    }

    // Declared first so the connection is open before display copies it and before the constructor
    // body uses it.
    XEventThread x;
    Display* const display = x.display;
    Atom protocols = 0, takeFocus = 0;
    Window topLevel = 0, focus = 0;
    // Atomic because the event thread writes shown and keys while the test's thread reads them.
    std::atomic<bool> shown { false };
    std::atomic<int> keys { 0 };
};

XFocusWindowHost::XFocusWindowHost (int width, int height)
    : host (std::make_unique<Host> (width, height))
{
}

XFocusWindowHost::~XFocusWindowHost() = default;

unsigned long XFocusWindowHost::window() const
{
    return host->topLevel;
}

void XFocusWindowHost::adopt (unsigned long view)
{
    // On a connection of its own: the host's is its thread's.
    if (auto* display = xTestDisplay())
    {
        // The view goes to 0,0 inside the top level, and the sync completes the reparent before
        // this returns.
        XReparentWindow (display, (Window) view, host->topLevel, 0, 0);
        XSync (display, False);
    }
}

unsigned long XFocusWindowHost::focusWindow() const
{
    return host->focus;
}

bool XFocusWindowHost::isShown() const
{
    return host->shown;
}

int XFocusWindowHost::keysTaken() const
{
    return host->keys;
}

// Uses a static connection of its own, separate from the XTest one. If it fails to open, width and
// height become 0.
std::vector<unsigned int> grabScreen (int& width, int& height)
{
    static Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
    {
        width = height = 0;
        return {};
    }

    XWindowAttributes attributes;
    XGetWindowAttributes (display, DefaultRootWindow (display), &attributes);
    width = attributes.width;
    height = attributes.height;
    return grabScreenArea (0, 0, width, height);
}

// Returns empty when there is no display, the size is not positive or XGetImage yields no image.
std::vector<unsigned int> grabScreenArea (int x, int y, int width, int height)
{
    static Display* display = XOpenDisplay (nullptr);
    if (display == nullptr || width <= 0 || height <= 0)
        return {};

    auto* image =
        XGetImage (display, DefaultRootWindow (display), x, y, (unsigned) width, (unsigned) height, AllPlanes, ZPixmap);
    if (image == nullptr)
        return {};

    // Pixels are stored row by row, width per row: in a 3 x 2 area, column 2 of row 1 sits at
    // index 1*3+2 = 5. Each value keeps the low 24 bits of the server's pixel, with alpha set to
    // 0xff.
    std::vector<unsigned int> pixels ((size_t) (width * height));
    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
            pixels[(size_t) (row * width + column)] =
                0xff000000u | (unsigned int) (XGetPixel (image, column, row) & 0xffffffu);
    XDestroyImage (image);
    return pixels;
}
} // namespace zel::test
