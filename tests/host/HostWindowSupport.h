#pragma once

#include "host/XTestClicks.h"
#include "support/MessageLoop.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace zel::test
{
/** The plug-in's editor size at 100 %. */
constexpr int contentWidth = 704;
constexpr int contentHeight = 304;

/** Runs the host's message loop, which also serves the plug-in's X events. */
void pump (int ms);

/** Pumps until condition holds or timeoutMs has passed; the condition's last answer. */
bool pumpUntil (const std::function<bool()>& condition, int timeoutMs);

/** Pumps until every message posted so far has been handled, and those their handling posted. JUCE's
    host handles a move or resize of the embedded window in a message that must not outlive the
    editor: an editor is closed only after this. */
void handlePostedMessages();

/** The built ZEL.vst3, loaded through JUCE's VST3 hosting as a DAW would; null when it cannot be. */
std::unique_ptr<juce::AudioPluginInstance> loadPlugin();

/** A host's window holding the plug-in's view at the top left of the screen. A host that keeps the
    keys takes the X input focus back to its own window whenever a window inside it gets it, as
    some hosts do. */
struct HostWindow : juce::DocumentWindow
{
    explicit HostWindow (juce::AudioProcessorEditor* editor, bool keepsTheKeys = false);

    /** The host window's own X window. */
    unsigned long xWindow() const;

    /** The plug-in's X window, embedded in the host's (0 before it is). */
    unsigned long pluginXWindow() const;

    /** Whether the plug-in's X window has the editor's size on the X server. */
    bool pluginXWindowMatches (const juce::Component& editor) const;

private:
    std::unique_ptr<XFocusKeeper> keeper;
};

/** Writes what the screen shows into the build folder's snapshots, for people to look at. */
void writeScreenPng (const juce::String& name);

/** The plug-in's content coordinates at a scale in percent, as a screen position. */
juce::Point<int> toScreen (juce::Component& editor, int percent, float x, float y);

/** The mean brightness (0..1) of what the screen shows over an area of the plug-in's content, given
    in its coordinates at 100 %, with the editor at a scale in percent. */
float brightnessOver (juce::Component& editor, int percent, juce::Rectangle<int> contentArea);
} // namespace zel::test
