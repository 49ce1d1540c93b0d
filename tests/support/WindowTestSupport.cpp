/*
 * Runs a content component as a temporary top-level window and drives it with synthesised input.
 * The constructor puts the component on the desktop and pumps the message loop until it shows.
 * Every mouse helper ends in send, which sets the global modifiers, converts the target-local
 * point to content and screen coordinates, warps the X pointer there, advances a private timestamp
 * and hands the event to the peer. Button state is what separates the calls: moveTo and release
 * send no buttons, while press and dragTo keep them. Keys go to the peer with their modifiers set
 * only for that call, and the destructor clears modifiers so the next test starts clean.
 */
#include "support/WindowTestSupport.h"

#include "support/X11Support.h"

namespace zel::test
{
TestWindow::TestWindow (juce::Component& contentToShow)
    : content (contentToShow)
{
    content.setOpaque (true);
    content.setTopLeftPosition (20, 20);
    // The peer created here is the one peer() returns, so peer() is only usable between this line
    // and removeFromDesktop in the destructor.
    content.addToDesktop (juce::ComponentPeer::windowIsTemporary);
    content.setVisible (true);
    content.toFront (true);
    // Event timestamps start at the current time and rise by 20 ms with each send.
    timeMs = juce::Time::currentTimeMillis();

    // The window must be mapped before it can take the keyboard focus.
    for (int i = 0; i < 50 && ! content.isShowing(); ++i)
        pump (10);

    // Lets messages posted while the window appeared be handled before a test sends input.
    pump (50);
}

TestWindow::~TestWindow()
{
    content.removeFromDesktop();
    // send leaves the last event's modifiers in the global state, so they are cleared here to stop
    // a held button or key leaking into later tests.
    juce::ModifierKeys::currentModifiers = {};
}

void TestWindow::pump (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

juce::ComponentPeer& TestWindow::peer() const
{
    auto* p = content.getPeer();
    jassert (p != nullptr);
    return *p;
}

void TestWindow::send (juce::Component& target, juce::Point<int> local, juce::ModifierKeys mods)
{
    // Set before dispatch so any code that reads the global modifier state during the event sees
    // the same buttons and keys the event carries.
    juce::ModifierKeys::currentModifiers = mods;
    // The peer takes positions relative to content. For example, a target at (30, 40) inside
    // content with local (5, 5) gives (35, 45).
    const auto position = content.getLocalPoint (&target, local).toFloat();
    const auto onScreen = content.localPointToGlobal (position).roundToInt();
    warpXPointer (onScreen.x, onScreen.y);
    // Each event a little later than the last, as a real mouse would be; within a double-click time.
    timeMs += 20;
    peer().handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, mods,
                             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                             timeMs);
}

void TestWindow::moveTo (juce::Component& target, juce::Point<int> local, juce::ModifierKeys keys)
{
    // Only keyboard modifiers are sent, so with no button down the peer sees a plain move or
    // hover.
    send (target, local, keys.withoutMouseButtons());
}

void TestWindow::press (juce::Component& target, juce::Point<int> local, juce::ModifierKeys buttonsAndKeys)
{
    // The move comes first so the component under the point gets its enter before the button goes
    // down. The second event at the same spot then differs only by the buttons, which makes it a
    // mouse-down.
    moveTo (target, local, buttonsAndKeys);
    send (target, local, buttonsAndKeys);
}

void TestWindow::dragTo (juce::Component& target, juce::Point<int> local, juce::ModifierKeys buttonsAndKeys)
{
    // The previous event also carried buttons, so this one arrives as a drag rather than a new
    // press.
    send (target, local, buttonsAndKeys);
}

void TestWindow::release (juce::Component& target, juce::Point<int> local, juce::ModifierKeys keys)
{
    send (target, local, keys.withoutMouseButtons());
}

void TestWindow::click (juce::Component& target, juce::Point<int> local, juce::ModifierKeys buttonsAndKeys)
{
    // release removes the buttons but keeps any keys from buttonsAndKeys, so a Shift-click stays
    // Shift on the mouse-up.
    press (target, local, buttonsAndKeys);
    release (target, local, buttonsAndKeys);
    // Lets messages posted by the click run before the caller checks results.
    pump (10);
}

void TestWindow::doubleClick (juce::Component& target, juce::Point<int> local)
{
    const juce::ModifierKeys left { juce::ModifierKeys::leftButtonModifier };
    // Timestamps: move +20, down +40, up +60, down +80, up +100 ms. The second down comes 40 ms
    // after the first, well within the double-click time.
    press (target, local, left);
    release (target, local);
    send (target, local, left);
    release (target, local);
    pump (10);
}

bool TestWindow::key (int keyCode, juce::juce_wchar character, juce::ModifierKeys keys)
{
    // Modifiers are held only for this one press and cleared afterwards. The result is whether any
    // component consumed the key.
    juce::ModifierKeys::currentModifiers = keys;
    const auto handled = peer().handleKeyPress (juce::KeyPress (keyCode, keys, character));
    juce::ModifierKeys::currentModifiers = {};
    return handled;
}

void TestWindow::type (const juce::String& text)
{
    // Each character is sent as both its key code and its character, with no modifiers.
    for (auto c : text)
        key ((int) c, c);
}
} // namespace zel::test
