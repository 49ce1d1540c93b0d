#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** The AAX host's control-click automation gesture on the editor's controls.

    Each control standing for a parameter is tagged with that parameter's index. In the AAX format a
    transparent shield lies over the whole editor; it takes a left press only while the host's
    automation keys are physically held over a tagged control, so the control never sees that press
    and the editor can answer the wrapper's question for it. Ordinary clicks pass through. In any
    other format nothing is tagged, no shield exists and every component answers -1.
    Message thread only. */
namespace qunAaxAutomation
{
/** The component property holding a control's parameter index. */
extern const juce::Identifier qunAaxAutomationParameter;

/** In AAX only: removes an older tag, then tags the control with the parameter's index when the
    state knows the parameter and it is automatable. Elsewhere it does nothing. */
void tagAutomationParameter (juce::Component& control, juce::AudioProcessorValueTreeState& state,
                             const juce::String& parameterId);

/** From the physical keys and buttons: 0 when the gesture is not held (Ctrl and a Windows/Super key
    down; Shift, the right and the middle button up), 2 when it is held with Alt, else 1. */
int automationShortcutState();

struct LookupResult
{
    bool found = false; ///< a tagged control lies under the point
    int index = -1; ///< its parameter index, or -1 when the tag names no automatable parameter
};

/** The base of the plug-in editor; owns the shield in AAX hosts. */
class Editor : public juce::AudioProcessorEditor
{
public:
    explicit Editor (juce::AudioProcessor& processorToEdit);
    ~Editor() override;

    /** The parameter of the last automation press when asked about the shield; -1 otherwise. */
    int getControlParameterIndex (juce::Component& component) override;

    class GestureShield;
    /** Null unless the processor runs in the AAX format. */
    GestureShield* getGestureShield() const noexcept { return gestureShield.get(); }

private:
    std::unique_ptr<GestureShield> gestureShield;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Editor)
};

/** The transparent cover that catches the automation presses; kept on top of and as large as the
    editor it covers. */
class Editor::GestureShield : public juce::Component, private juce::ComponentListener
{
public:
    explicit GestureShield (Editor& editorToCover);
    ~GestureShield() override;

    bool hitTest (int x, int y) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent&) override {}
    void mouseUp (const juce::MouseEvent&) override {}
    void mouseDoubleClick (const juce::MouseEvent&) override {}

    int lastParameterIndex = -1;
    Editor* target = nullptr;
    bool searching = false;
    bool reordering = false;

private:
    void componentMovedOrResized (juce::Component&, bool wasMoved, bool wasResized) override;
    void componentChildrenChanged (juce::Component&) override;

    JUCE_DECLARE_NON_COPYABLE (GestureShield)
};

/** The tagged control under a point of the shield (in shield coordinates), looked for beneath the
    shield. A text field under the point keeps the click: not found. */
LookupResult findAutomationParameter (Editor::GestureShield& shield, juce::Point<int> point);
} // namespace qunAaxAutomation
