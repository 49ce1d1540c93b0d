/*
 * Tags controls with parameter indices and, only in AAX, lays a shield over the editor that claims
 * left presses while the host's automation keys are held over a tagged control. The shield's
 * hitTest searches beneath itself through findAutomationParameter, and mouseDown records the index
 * that getControlParameterIndex then gives the wrapper. Listener callbacks keep the shield the
 * editor's size and in front of its children.
 */
#include "ui/automation/AaxAutomation.h"

#include "platform/KeyState.h"

namespace qunAaxAutomation
{
const juce::Identifier qunAaxAutomationParameter ("qunAaxAutomationParameter");

namespace
{
bool isAax (const juce::AudioProcessor& processor)
{
    return processor.wrapperType == juce::AudioProcessor::wrapperType_AAX;
}

bool isAutomatableIndex (juce::AudioProcessor& processor, int index)
{
    const auto& parameters = processor.getParameters();
    return index >= 0 && index < parameters.size() && parameters[index]->isAutomatable();
}

/** Restores a flag on every way out of a scope. */
struct ScopedFlag
{
    // Restores the saved value rather than false, so a nested guard on a flag that is already set
    // leaves it set.
    ScopedFlag (bool& flagToSet)
        : flag (flagToSet)
        , previous (flagToSet)
    {
        flag = true;
    }
    ~ScopedFlag() { flag = previous; }

    bool& flag;
    const bool previous;
};
} // namespace

void tagAutomationParameter (juce::Component& control, juce::AudioProcessorValueTreeState& state,
                             const juce::String& parameterId)
{
    if (! isAax (state.processor))
        return;

    auto& properties = control.getProperties();
    // Removed first, so retagging with an unknown or non-automatable id leaves no stale index
    // behind.
    properties.remove (qunAaxAutomationParameter);

    if (auto* parameter = state.getParameter (parameterId); parameter != nullptr && parameter->isAutomatable())
        properties.set (qunAaxAutomationParameter, parameter->getParameterIndex());
}

int automationShortcutState()
{
    const auto held = Quenor::platform::physicalInputStateNow();

    // Ctrl+Win gives 1 and Ctrl+Win+Alt gives 2; adding Shift, the right button or the middle
    // button gives 0.
    if (! held.control || ! held.system || held.shift || held.rightButton || held.middleButton)
        return 0;

    return held.alt ? 2 : 1;
}

Editor::Editor (juce::AudioProcessor& processorToEdit)
    : juce::AudioProcessorEditor (processorToEdit)
{
    if (isAax (processorToEdit))
        gestureShield = std::make_unique<GestureShield> (*this);
}

Editor::~Editor()
{
    gestureShield.reset();
}

int Editor::getControlParameterIndex (juce::Component& component)
{
    if (gestureShield != nullptr && &component == gestureShield.get())
        return gestureShield->lastParameterIndex;

    return -1;
}

Editor::GestureShield::GestureShield (Editor& editorToCover)
    : target (&editorToCover)
{
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);
    setInterceptsMouseClicks (true, false);
    setAccessible (false);

    target->addAndMakeVisible (this);
    setBounds (target->getLocalBounds());
    target->addComponentListener (this);
}

Editor::GestureShield::~GestureShield()
{
    target->removeComponentListener (this);
}

bool Editor::GestureShield::hitTest (int x, int y)
{
    // Declining unless the gesture is physically held and no modal is open lets ordinary clicks
    // reach the controls; during a lookup it declines so the search sees what lies beneath it.
    if (searching || ! Quenor::platform::physicalInputStateNow().leftButton || automationShortcutState() == 0
        || juce::ModalComponentManager::getInstance()->getNumModalComponents() > 0)
        return false;

    return findAutomationParameter (*this, { x, y }).found;
}

void Editor::GestureShield::mouseDown (const juce::MouseEvent& event)
{
    // Cleared first, so a press that is not the gesture never reports an older index.
    lastParameterIndex = -1;

    if (automationShortcutState() == 0)
        return;

    const auto& mods = event.mods;
    if (! mods.isLeftButtonDown() || mods.isRightButtonDown() || mods.isMiddleButtonDown())
        return;

    const auto result = findAutomationParameter (*this, event.getPosition());
    lastParameterIndex = result.found ? result.index : -1;
}

void Editor::GestureShield::componentMovedOrResized (juce::Component&, bool, bool)
{
    setBounds (target->getLocalBounds());
}

void Editor::GestureShield::componentChildrenChanged (juce::Component&)
{
    // The editor adds its controls after the base constructor made the shield: stay on top.
    if (reordering)
        return;

    // toFront reorders the editor's children, which calls back here; the guard stops that
    // re-entry.
    const ScopedFlag guard (reordering);
    toFront (false);
}

LookupResult findAutomationParameter (Editor::GestureShield& shield, juce::Point<int> point)
{
    const ScopedFlag searching (shield.searching);
    auto* editor = shield.target;

    if (editor == nullptr)
        return {};

    auto* hit = editor->getComponentAt (editor->getLocalPoint (&shield, point));

    if (hit == nullptr)
        return {};

    // Any text editor in the hit's ancestry keeps the click, so gesture clicks inside a field
    // still reach the field.
    for (auto* c = hit; c != nullptr && c != editor; c = c->getParentComponent())
        if (dynamic_cast<juce::TextEditor*> (c) != nullptr)
            return {};

    // Walks up to the nearest tagged ancestor, stopping at the first disabled one; a tag naming no
    // automatable parameter still counts as found with index -1, so the shield takes the press but
    // reports nothing.
    for (auto* c = hit; c != nullptr && c != editor && c->isEnabled(); c = c->getParentComponent())
    {
        if (const auto* tag = c->getProperties().getVarPointer (qunAaxAutomationParameter))
        {
            const int index = static_cast<int> (*tag);
            return { true, isAutomatableIndex (editor->processor, index) ? index : -1 };
        }
    }

    return {};
}
} // namespace qunAaxAutomation
