/*
 * Tests the AAX automation helpers without a window. Controls are tagged with parameter indices,
 * and the editor keeps a gesture shield on top. getComponentAt returns the shield only while the
 * key gesture is held over an enabled, tagged control. getControlParameterIndex then answers the
 * parameter of the last gesture press on the shield. Physical key and button state comes from the
 * override in KeyState, set for each ScopedHeld lifetime. Processors are built as an AAX wrapper
 * would build them, so the editor creates a shield, and a VST3 processor is checked to get no
 * shield and no tags.
 */
#include "ui/automation/AaxAutomation.h"
#include "parameters/ParameterIds.h"
#include "platform/KeyState.h"
#include "support/ParameterHost.h"

#include <gtest/gtest.h>

namespace
{
using Quenor::platform::PhysicalInputState;
using qunAaxAutomation::qunAaxAutomationParameter;

/** Builds a processor as the given plug-in format's wrapper does: the processor takes its wrapper
    type from the type set for the next new plug-in. */
std::unique_ptr<zel::test::ParameterHost> makeProcessor (juce::AudioProcessor::WrapperType type)
{
    // Both the current wrapper type and the type for the next plug-in are set before construction
    // and restored afterwards, so processors made later are not affected.
    auto& current = juce::PluginHostType::jucePlugInClientCurrentWrapperType;
    const auto previous = current;
    current = type;
    juce::AudioProcessor::setTypeOfNextNewPlugin (type);
    auto processor = std::make_unique<zel::test::ParameterHost>();
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    current = previous;
    return processor;
}

/** Holds the given physical keys and buttons for its lifetime. */
struct ScopedHeld
{
    // The override replaces the real physical state, so each case sees only the keys listed. The
    // destructor's nullopt returns to the real state.
    explicit ScopedHeld (PhysicalInputState state) { Quenor::platform::setPhysicalInputStateOverride (state); }
    ~ScopedHeld() { Quenor::platform::setPhysicalInputStateOverride (std::nullopt); }
};

// Ctrl plus the system key with the left button down is the base gesture. The first test shows
// that adding Alt still counts, with state 2 instead of 1.
PhysicalInputState gesture (bool alt = false)
{
    PhysicalInputState s;
    s.control = s.system = s.leftButton = true;
    s.alt = alt;
    return s;
}

struct CountingKnob : juce::Slider
{
    void mouseDown (const juce::MouseEvent& e) override
    {
        // Counted before the slider handles it, so tests can prove a gesture press never reached
        // the knob.
        ++presses;
        juce::Slider::mouseDown (e);
    }
    int presses = 0;
};

/** A stand-in for the plug-in editor: knobs tagged the way the editor tags its controls. */
struct TestEditor : qunAaxAutomation::Editor
{
    explicit TestEditor (zel::test::ParameterHost& p)
        : qunAaxAutomation::Editor (p)
    {
        // All four knobs sit at y 10–70 and x 10, 80, 150 and 220. inGroup lies at editor (160,
        // 110)–(200, 150), so the point (170, 120) falls on it; (380, 20) touches no child.
        setSize (400, 200);
        setVisible (true);
        feedback.setBounds (10, 10, 60, 60);
        input.setBounds (80, 10, 60, 60);
        disabled.setBounds (150, 10, 60, 60);
        badTag.setBounds (220, 10, 60, 60);
        field.setBounds (10, 100, 100, 24);
        group.setBounds (150, 100, 200, 80);
        inGroup.setBounds (10, 10, 40, 40);

        for (auto* c :
             std::initializer_list<juce::Component*> { &feedback, &input, &disabled, &badTag, &field, &group })
            addAndMakeVisible (c);
        // inGroup is not tagged itself; the tests expect a press on it to resolve to the group's
        // delayWidth tag.
        group.addAndMakeVisible (inGroup);

        qunAaxAutomation::tagAutomationParameter (feedback, p.parameters, zel::ids::delayFeedback);
        // inputGain is not automatable, so this call adds no tag (checked below).
        qunAaxAutomation::tagAutomationParameter (input, p.parameters, zel::ids::inputGain);
        qunAaxAutomation::tagAutomationParameter (disabled, p.parameters, zel::ids::delayMix);
        qunAaxAutomation::tagAutomationParameter (field, p.parameters, zel::ids::delayTone);
        qunAaxAutomation::tagAutomationParameter (group, p.parameters, zel::ids::delayWidth);
        disabled.setEnabled (false);
        // Written directly instead of through tagAutomationParameter; the stale-tag test expects a
        // press here to be caught yet answer -1.
        badTag.getProperties().set (qunAaxAutomationParameter, 999);
    }

    CountingKnob feedback, input, disabled, badTag;
    juce::TextEditor field;
    juce::Component group;
    juce::Component inGroup;
};

int indexOf (zel::test::ParameterHost& p, const char* id)
{
    // Tags and answers are parameter indices in the processor's list, so expectations are built
    // from the same index.
    return p.parameters.getParameter (id)->getParameterIndex();
}

juce::MouseEvent pressAt (juce::Component& component, juce::Point<int> at, juce::ModifierKeys mods)
{
    const auto position = at.toFloat();
    const auto now = juce::Time::getCurrentTime();
    // Built by hand with the component as both event and origin and a click count of 1, so shield
    // handlers can be called without a window or peer.
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component,
                             now, position, now, 1, false);
}

const juce::ModifierKeys leftButton (juce::ModifierKeys::leftButtonModifier);

class AaxAutomation : public ::testing::Test
{
protected:
    // Members initialise in declaration order. The processor must exist before the editor and the
    // editor before its shield, which is dereferenced here because an AAX editor always has one in
    // these tests.
    std::unique_ptr<zel::test::ParameterHost> processor = makeProcessor (juce::AudioProcessor::wrapperType_AAX);
    std::unique_ptr<TestEditor> editor = std::make_unique<TestEditor> (*processor);
    qunAaxAutomation::Editor::GestureShield& shield = *editor->getGestureShield();
};

TEST (AaxAutomationKeys, TheGestureIsCtrlWithTheSystemKeyAndNothingThatSpoilsIt)
{
    struct Case
    {
        const char* name;
        bool control, system, alt, shift, right, middle;
        int expected;
    };
    // The expected value is 1 for the plain gesture and 2 with Alt. Any extra Shift, extra button
    // or missing key gives 0.
    const Case cases[] = {
        { "Ctrl+Super", true, true, false, false, false, false, 1 },
        { "Ctrl+Super+Alt", true, true, true, false, false, false, 2 },
        { "with Shift", true, true, false, true, false, false, 0 },
        { "with Alt and Shift", true, true, true, true, false, false, 0 },
        { "with the right button", true, true, false, false, true, false, 0 },
        { "with the middle button", true, true, false, false, false, true, 0 },
        { "Ctrl alone", true, false, false, false, false, false, 0 },
        { "Super alone", false, true, false, false, false, false, 0 },
        { "Alt+Super", false, true, true, false, false, false, 0 },
    };

    for (const auto& c : cases)
    {
        PhysicalInputState s;
        s.control = c.control;
        s.system = c.system;
        s.alt = c.alt;
        s.shift = c.shift;
        s.rightButton = c.right;
        s.middleButton = c.middle;
        const ScopedHeld held (s);
        EXPECT_EQ (qunAaxAutomation::automationShortcutState(), c.expected) << c.name;
    }

    // With the override gone the real state is read, and the test expects nothing held.
    EXPECT_EQ (qunAaxAutomation::automationShortcutState(), 0) << "nothing held without a display";
}

TEST_F (AaxAutomation, OnlyAutomatableParametersAreTaggedAndRetaggingRemovesTheOldTag)
{
    EXPECT_EQ (editor->feedback.getProperties()[qunAaxAutomationParameter],
               juce::var (indexOf (*processor, zel::ids::delayFeedback)));
    EXPECT_FALSE (editor->input.getProperties().contains (qunAaxAutomationParameter)) << "inputGain is not automatable";

    // Retagging with an unknown id removes the existing tag instead of keeping the old index.
    qunAaxAutomation::tagAutomationParameter (editor->feedback, processor->parameters, "noSuchParameter");
    EXPECT_FALSE (editor->feedback.getProperties().contains (qunAaxAutomationParameter));
}

TEST_F (AaxAutomation, TheShieldCoversTheEditorAndStaysOnTop)
{
    EXPECT_EQ (shield.getBounds(), editor->getLocalBounds());
    // The last child is the topmost one, and the shield must stay there even after later children
    // are added.
    EXPECT_EQ (editor->getChildComponent (editor->getNumChildComponents() - 1), &shield);
    EXPECT_FALSE (shield.getWantsKeyboardFocus());
    EXPECT_FALSE (shield.getMouseClickGrabsKeyboardFocus());
    EXPECT_FALSE (shield.isAccessible());

    juce::Component late;
    editor->addAndMakeVisible (late);
    EXPECT_EQ (editor->getChildComponent (editor->getNumChildComponents() - 1), &shield);
    editor->setSize (500, 300);
    EXPECT_EQ (shield.getBounds(), juce::Rectangle<int> (0, 0, 500, 300));
    // Removed before late goes out of scope, so the editor never keeps a destroyed child.
    editor->removeChildComponent (&late);
}

TEST_F (AaxAutomation, TheGestureOverAControlReachesTheShieldNotTheControl)
{
    const juce::Point<int> onFeedback (40, 40);
    {
        const ScopedHeld held (gesture());
        EXPECT_EQ (editor->getComponentAt (onFeedback), &shield);
        // The press is at feedback's position, so the shield records feedback's index.
        shield.mouseDown (pressAt (shield, onFeedback, leftButton));
        EXPECT_EQ (editor->getControlParameterIndex (shield), indexOf (*processor, zel::ids::delayFeedback));

        // Drag and release keep the answer; other components are never answered for.
        shield.mouseDrag (pressAt (shield, onFeedback.translated (3, 0), leftButton));
        shield.mouseUp (pressAt (shield, onFeedback.translated (3, 0), {}));
        EXPECT_EQ (editor->getControlParameterIndex (shield), indexOf (*processor, zel::ids::delayFeedback));
        // Only the shield is answered for; asking about the knob itself gives -1.
        EXPECT_EQ (editor->getControlParameterIndex (editor->feedback), -1);
    }
    {
        const ScopedHeld held (gesture (true));
        EXPECT_EQ (editor->getComponentAt (juce::Point<int> (170, 120)), &shield) << "a child of a tagged group";
        shield.mouseDown (pressAt (shield, { 170, 120 }, leftButton));
        EXPECT_EQ (editor->getControlParameterIndex (shield), indexOf (*processor, zel::ids::delayWidth))
            << "Alt counts as the gesture";
    }

    // The knob's press counter stays at zero because every press went to the shield.
    EXPECT_EQ (editor->feedback.presses, 0);
    EXPECT_EQ (editor->getComponentAt (onFeedback), &editor->feedback) << "without the gesture the knob gets it";
}

TEST_F (AaxAutomation, TheShieldStandsAsideWhereTheGestureDoesNotApply)
{
    struct Case
    {
        const char* name;
        PhysicalInputState held;
        juce::Point<int> at;
    };
    // Each variant breaks exactly one part of the gesture.
    auto withShift = gesture();
    withShift.shift = true;
    auto withRight = gesture();
    withRight.rightButton = true;
    auto leftUp = gesture();
    leftUp.leftButton = false;

    const Case cases[] = {
        { "Shift held", withShift, { 40, 40 } },        { "right button held", withRight, { 40, 40 } },
        { "left button up", leftUp, { 40, 40 } },       { "untagged inputGain", gesture(), { 110, 40 } },
        { "disabled control", gesture(), { 180, 40 } }, { "text field", gesture(), { 20, 110 } },
        { "bare editor", gesture(), { 380, 20 } },
    };

    for (const auto& c : cases)
    {
        const ScopedHeld held (c.held);
        EXPECT_NE (editor->getComponentAt (c.at), &shield) << c.name;
    }

    const ScopedHeld held (gesture());
    juce::Component modal;
    // Another component being modal is enough to keep the shield from claiming the point; modal
    // state is left before the component is destroyed.
    modal.enterModalState (false);
    EXPECT_NE (editor->getComponentAt (juce::Point<int> (40, 40)), &shield) << "a modal component keeps the mouse";
    modal.exitModalState (0);
}

TEST_F (AaxAutomation, APressWithoutTheGestureOrOverAStaleTagAnswersMinusOne)
{
    {
        const ScopedHeld held (gesture());
        shield.mouseDown (pressAt (shield, { 40, 40 }, leftButton));
        // A valid answer first, so the -1 results below show that each new press replaces it.
        ASSERT_NE (editor->getControlParameterIndex (shield), -1);

        // found and index are separate: a stale tag still catches the click but yields index -1.
        const auto stale = qunAaxAutomation::findAutomationParameter (shield, { 250, 40 });
        EXPECT_TRUE (stale.found) << "the click is still caught";
        EXPECT_EQ (stale.index, -1);
        shield.mouseDown (pressAt (shield, { 250, 40 }, leftButton));
        EXPECT_EQ (editor->getControlParameterIndex (shield), -1);

        shield.mouseDown (pressAt (shield, { 40, 40 }, leftButton));
        // The right button added to the event spoils the press even though the held-state override
        // still shows the gesture.
        shield.mouseDown (pressAt (shield, { 40, 40 }, leftButton.withFlags (juce::ModifierKeys::rightButtonModifier)));
        EXPECT_EQ (editor->getControlParameterIndex (shield), -1) << "another button in the event";
    }

    // Outside the ScopedHeld scope, so no keys are held at the press.
    shield.mouseDown (pressAt (shield, { 40, 40 }, leftButton));
    EXPECT_EQ (editor->getControlParameterIndex (shield), -1) << "keys released before the press";
    EXPECT_FALSE (shield.searching);
}

TEST (AaxAutomationFormats, Vst3HasNoShieldNoTagsAndAnswersMinusOne)
{
    auto processor = makeProcessor (juce::AudioProcessor::wrapperType_VST3);
    TestEditor editor (*processor);
    const ScopedHeld held (gesture());

    EXPECT_EQ (editor.getGestureShield(), nullptr);
    for (auto* c :
         { (juce::Component*) &editor.feedback, (juce::Component*) &editor.group, (juce::Component*) &editor })
    {
        EXPECT_FALSE (c->getProperties().contains (qunAaxAutomationParameter));
        EXPECT_EQ (editor.getControlParameterIndex (*c), -1);
    }
    EXPECT_EQ (editor.getComponentAt (juce::Point<int> (40, 40)), &editor.feedback);
}
} // namespace
