/*
 * Runs the AAX editor inside the scaling wrapper in a real window. Mouse events go through the
 * wrapper's peer while the physical gesture is faked. The test checks that a gesture click and
 * drag are taken by the shield and never reach the knob, and that the wrapper answers the knob's
 * parameter. Adding Shift turns the same press into an ordinary click that the knob receives.
 */
#include "platform/KeyState.h"
#include "parameters/ParameterIds.h"
#include "support/ParameterHost.h"
#include "support/ScopedUserHome.h"
#include "ui/automation/AaxAutomation.h"
#include "ui/scaling/ScalingEditor.h"

#include <gtest/gtest.h>

namespace
{
/** Counts what reaches it, as a knob would see it. */
struct CountingKnob : juce::Component
{
    void mouseDown (const juce::MouseEvent&) override { ++presses; }
    void mouseUp (const juce::MouseEvent&) override { ++releases; }
    int presses = 0, releases = 0;
};

struct AaxEditor : qunAaxAutomation::Editor
{
    explicit AaxEditor (zel::test::ParameterHost& host)
        : qunAaxAutomation::Editor (host)
    {
        setSize (704, 304);
        // The knob spans editor (100, 100)–(160, 160), and (130, 130) is its centre.
        knob.setBounds (100, 100, 60, 60);
        addAndMakeVisible (knob);
        qunAaxAutomation::tagAutomationParameter (knob, host.parameters, zel::ids::delayFeedback);
    }

    CountingKnob knob;
};

/** The AAX plug-in editor, inside the scaling wrapper, inside a window. */
struct AaxScene
{
    AaxScene()
    {
        // Set only around construction, so the processor is built as an AAX one and later
        // processors are not.
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_AAX);
        processor = std::make_unique<zel::test::ParameterHost>();
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

        auto content = std::make_unique<AaxEditor> (*processor);
        editor = content.get();
        // The wrapper takes ownership of the editor, leaving the raw pointer valid only while the
        // wrapper lives. wrapper is declared after processor, so it is destroyed first.
        wrapper = std::make_unique<qunRescale::Editor> (*processor, std::move (content), "ZEL", juce::Font (18.0f));
        wrapper->addToDesktop (0);
        wrapper->setVisible (true);
        // Lets the window appear before any event is sent.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    }

    // Tests set the override directly, so it is cleared here even if a test stops early.
    ~AaxScene() { Quenor::platform::setPhysicalInputStateOverride (std::nullopt); }

    void send (juce::ModifierKeys mods, juce::Point<int> at)
    {
        // Each event is stamped 300 ms after the previous one.
        time += 300;
        // The point is converted from editor to wrapper coordinates, including any offset or
        // transform the wrapper applies, because the peer belongs to the wrapper.
        wrapper->getPeer()->handleMouseEvent (
            juce::MouseInputSource::InputSourceType::mouse, wrapper->getLocalPoint (editor, at).toFloat(), mods,
            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
    }

    // Declared first, so it is built before every other member and destroyed after all of them.
    zel::test::ScopedUserHome account;
    std::unique_ptr<zel::test::ParameterHost> processor;
    AaxEditor* editor = nullptr;
    std::unique_ptr<qunRescale::Editor> wrapper;
    juce::int64 time = juce::Time::currentTimeMillis();
};

TEST (AaxAutomationWindow, TheGestureClickNeverReachesTheKnobAndTheWrapperAnswersItsParameter)
{
    AaxScene scene;
    auto* shield = scene.editor->getGestureShield();
    ASSERT_NE (shield, nullptr);
    const int feedback = scene.processor->parameters.getParameter (zel::ids::delayFeedback)->getParameterIndex();
    const juce::ModifierKeys left (juce::ModifierKeys::leftButtonModifier);
    const juce::Point<int> onKnob (130, 130);

    Quenor::platform::PhysicalInputState held;
    held.control = held.system = held.leftButton = true;
    Quenor::platform::setPhysicalInputStateOverride (held);

    // A move, then a press at the same spot, so the peer sees a mouse-down.
    scene.send ({}, onKnob);
    scene.send (left, onKnob);
    EXPECT_EQ (scene.wrapper->getControlParameterIndex (*shield), feedback) << "asked right after the press";
    scene.send (left, onKnob.translated (4, 0));
    scene.send ({}, onKnob.translated (4, 0));
    EXPECT_EQ (scene.wrapper->getControlParameterIndex (*shield), feedback) << "and after drag and release";
    EXPECT_EQ (scene.editor->knob.presses, 0);
    EXPECT_EQ (scene.editor->knob.releases, 0);

    // With Shift also held the knob gets an ordinary click.
    held.shift = true;
    Quenor::platform::setPhysicalInputStateOverride (held);
    scene.send (left, onKnob);
    scene.send ({}, onKnob);
    EXPECT_EQ (scene.editor->knob.presses, 1);
    EXPECT_EQ (scene.editor->knob.releases, 1);
    // Only the shield is ever answered for, so asking about the knob gives -1.
    EXPECT_EQ (scene.wrapper->getControlParameterIndex (scene.editor->knob), -1);
}
} // namespace
