#pragma once

#include "platform/KeyboardInput.h"
#include "ui/widgets/KeyboardRefusalCheck.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Quenor::ui
{
/** Keeps the keyboard on one place of the plug-in's window while that place is open: a text field
    (the name dialog's field, a knob's value entry) or a dialog.

    Inside a host's window on a desktop with a window manager, the window system's focus passes
    through the host's top-level window on every click, and when it comes back JUCE hands its
    keyboard focus to whichever component had it before the click, silently taking it from the
    field that was opened in between. A claim asks the window system for the keys the way an
    embedded window must (platform/KeyboardInput.h), puts the keyboard focus back on its target
    whenever it strays outside its scope while the window has the keys, asks again when the target
    is clicked, and gives the keys back to the host when it ends.

    When the host does not let its embedded window have the keys at all, a text field moves into a
    small borderless top-level window of its own over its place (a transient of the host's window,
    which the window manager does give the keys to) until the claim ends.

    Of several claims in one window only the newest acts. Without a window system a claim only
    focuses its target. Message thread. */
class KeyboardClaim : private juce::FocusChangeListener, private juce::MouseListener, private juce::Timer
{
public:
    /** Claims the keys for target, inside scope: the component whose other children may hold the
        focus without the claim stepping in (a dialog's buttons); scope may be target itself. */
    KeyboardClaim (juce::Component& target, juce::Component& scope);
    ~KeyboardClaim() override;

    /** Whether the field sits in a top-level window of its own because the host kept the keys. */
    bool isFloating() const noexcept { return floating != nullptr; }

private:
    class FloatingWindow;

    /** Whether the keys may go back to the host from window: its peer is still there and no claim
        in it holds them. */
    static bool mayGiveBackKeys (juce::ComponentPeer* peer, void* window);

    bool isNewestInItsWindow() const;
    bool canAct() const;
    void* activeWindow() const;
    void claimWindowSystem();
    void keepFocusOnTarget();
    void moveIntoOwnWindow();

    void globalFocusChanged (juce::Component* focused) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void timerCallback() override;

    juce::Component::SafePointer<juce::Component> target;
    juce::Component::SafePointer<juce::Component> scope;
    juce::ComponentPeer* embeddedPeer = nullptr;
    void* embeddedWindow = nullptr;
    Quenor::platform::KeyboardReturn returnTo;
    bool claimedWindowSystem = false;
    /** Whether the last claim could ask at all: a window not yet shown cannot take the keys. */
    bool windowSystemAsked = false;
    KeyboardRefusalCheck refusal;
    std::unique_ptr<FloatingWindow> floating;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeyboardClaim)
};
} // namespace Quenor::ui
