#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace zel::test
{
/** A real top-level window (under Xvfb in the test run) holding one content component, with mouse
    and key input sent through the window's peer as the windowing system would send it. */
class TestWindow
{
public:
    explicit TestWindow (juce::Component& content);
    ~TestWindow();

    /** Runs the message loop for a while, so X events and posted messages are handled. */
    static void pump (int milliseconds = 30);

    void moveTo (juce::Component& target, juce::Point<int> local, juce::ModifierKeys keys = {});
    void press (juce::Component& target, juce::Point<int> local,
                juce::ModifierKeys buttonsAndKeys = juce::ModifierKeys::leftButtonModifier);
    void dragTo (juce::Component& target, juce::Point<int> local,
                 juce::ModifierKeys buttonsAndKeys = juce::ModifierKeys::leftButtonModifier);
    void release (juce::Component& target, juce::Point<int> local, juce::ModifierKeys keys = {});

    /** A press and release at the same spot. */
    void click (juce::Component& target, juce::Point<int> local,
                juce::ModifierKeys buttonsAndKeys = juce::ModifierKeys::leftButtonModifier);
    void click (juce::Component& target) { click (target, target.getLocalBounds().getCentre()); }
    void doubleClick (juce::Component& target, juce::Point<int> local);

    /** A key press (with the given keyboard modifiers held) delivered to the focused component. */
    bool key (int keyCode, juce::juce_wchar character = 0, juce::ModifierKeys keys = {});
    /** Types text one character at a time. */
    void type (const juce::String& text);

    juce::ComponentPeer& peer() const;

private:
    void send (juce::Component& target, juce::Point<int> local, juce::ModifierKeys mods);

    juce::Component& content;
    juce::int64 timeMs = 0;
};
} // namespace zel::test
