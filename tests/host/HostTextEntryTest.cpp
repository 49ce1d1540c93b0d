#include "host/HostWindowSupport.h"
#include "host/XTestClicks.h"

#include <gtest/gtest.h>

// Typing into the plug-in's text fields with real X keys, in a host's window: the tests run once
// without and once with a window manager (see tests/CMakeLists.txt), which passes the X focus
// through the host's window on every click.

namespace
{
using namespace zel::test;

/** Where the editor's controls sit, in its own coordinates at 100 %. */
constexpr float presetDisplayX = 343.0f, presetDisplayY = 32.0f;
constexpr float feedbackKnobX = 200.0f, feedbackKnobY = 208.0f;
/** The preset menu scrolled to its end: its "Save Preset" row. */
constexpr float menuListX = 343.0f, menuListY = 120.0f;
constexpr float saveRowX = 150.0f, saveRowY = 157.0f;
/** The name dialog's CANCEL button. */
constexpr float cancelButtonX = 426.0f, cancelButtonY = 226.0f;

/** Patches of light panel that tell what the editor shows. Only the name dialog's card covers the
    first; a message dialog's backdrop dims it. */
const juce::Rectangle<int> panelArea { 45, 95, 20, 20 };
/** Under the preset menu's list. */
const juce::Rectangle<int> menuListArea { 540, 150, 40, 20 };
/** Under a message dialog's card (an overwrite question, a notice). */
const juce::Rectangle<int> messageCardArea { 120, 160, 20, 20 };
/** The preset display's bar left of its text, which lightens while the pointer is over it. */
const juce::Rectangle<int> presetBarArea { 200, 22, 40, 20 };

juce::File userPresetFile (const juce::String& name)
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Quenor/ZEL/Presets/User")
        .getChildFile (name + ".qun");
}

/** The plug-in's editor opened in a host window, as a user meets it. */
struct OpenEditor
{
    explicit OpenEditor (bool hostKeepsTheKeys = false)
    {
        plugin = loadPlugin();
        if (plugin == nullptr)
            return;
        plugin->prepareToPlay (48000.0, 512);
        // The pointer off the editor, so that nothing in it starts out under the pointer.
        xTestMove (1200, 600);
        editor.reset (plugin->createEditorIfNeeded());
        if (editor == nullptr)
            return;
        window = std::make_unique<HostWindow> (editor.get(), hostKeepsTheKeys);
        pumpUntil ([this] { return editor->getWidth() == contentWidth && editor->getHeight() == contentHeight; },
                   patientMs);
        pumpUntil ([this] { return brightness (panelArea) > 0.6f; }, patientMs);
        lightPanel = brightness (panelArea);
        lightUnderMenu = brightness (menuListArea);
        lightUnderCard = brightness (messageCardArea);
        presetBar = brightness (presetBarArea);
    }

    ~OpenEditor()
    {
        handlePostedMessages();
        window.reset();
        editor.reset();
        pump (300);
        if (plugin != nullptr)
            plugin->releaseResources();
    }

    void click (float x, float y) const
    {
        const auto p = toScreen (*editor, 100, x, y);
        xTestClick (p.x, p.y);
    }

    float brightness (juce::Rectangle<int> area) const { return brightnessOver (*editor, 100, area); }

    bool menuShows() const
    {
        return brightness (menuListArea) < 0.5f * lightUnderMenu && brightness (panelArea) > 0.9f * lightPanel;
    }

    bool nameDialogShows() const { return brightness (panelArea) < 0.3f * lightPanel; }

    /** A question or a notice, over a dimmed editor. */
    bool messageShows() const
    {
        const auto panel = brightness (panelArea);
        return panel > 0.3f * lightPanel && panel < 0.7f * lightPanel
            && brightness (messageCardArea) < 0.2f * lightUnderCard;
    }

    bool dialogGone() const { return brightness (panelArea) > 0.92f * lightPanel; }

    /** Moves the pointer onto the preset display and waits until it lights up under it: then no
        dialog lies over the editor any more. A closing dialog goes only at the end of its fade,
        and until then still takes the clicks over the editor. */
    bool editorTakesClicks() const
    {
        const auto p = toScreen (*editor, 100, presetDisplayX, presetDisplayY);
        xTestMove (p.x, p.y);
        return pumpUntil ([this] { return brightness (presetBarArea) > 1.2f * presetBar; }, patientMs);
    }

    /** Whether X sends the keys to the plug-in's own window (so none to the host's). */
    bool pluginHasTheKeys() const
    {
        const auto own = window->pluginXWindow();
        return own != 0 && xInputFocusIsWithin (own);
    }

    bool hostHasTheKeys() const { return xInputFocus() == window->xWindow(); }

    /** Opens the preset menu, scrolls it to its end and picks "Save Preset"; whether the name
        dialog then shows. The wheel and the click reach the menu after the click that opened it,
        in the order they were made. */
    bool openSaveDialog() const
    {
        if (! editorTakesClicks())
            return false;
        click (presetDisplayX, presetDisplayY);
        if (! pumpUntil ([this] { return menuShows(); }, patientMs))
            return false;
        const auto list = toScreen (*editor, 100, menuListX, menuListY);
        xTestWheel (list.x, list.y, 200);
        click (saveRowX, saveRowY);
        return pumpUntil ([this] { return nameDialogShows(); }, patientMs);
    }

    juce::AudioProcessorParameter* parameterNamed (const juce::String& name) const
    {
        for (auto* parameter : plugin->getParameters())
            if (parameter->getName (100) == name)
                return parameter;
        return nullptr;
    }

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<HostWindow> window;
    float lightPanel = 1.0f, lightUnderMenu = 1.0f, lightUnderCard = 1.0f, presetBar = 1.0f;
};

/** Counts the ends of a parameter's change gestures, as the host hears of them: every press and
    release on a knob is one, even without a drag. */
struct GestureEnds : juce::AudioProcessorParameter::Listener
{
    explicit GestureEnds (juce::AudioProcessorParameter& p)
        : parameter (p)
    {
        parameter.addListener (this);
    }

    ~GestureEnds() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float) override {}
    void parameterGestureChanged (int, bool starting) override { count += starting ? 0 : 1; }

    juce::AudioProcessorParameter& parameter;
    int count = 0;
};

/** Types name into a new name dialog and presses Return, waits for the message that follows (a
    question or a notice) and answers it with a key, the keys in the plug-in's window all along;
    then the message goes and the keys go back to the host. */
void answerTheMessageAfter (const OpenEditor& o, const std::string& name, XTestKey answer, const juce::String& snapshot)
{
    SCOPED_TRACE (snapshot);
    ASSERT_TRUE (o.openSaveDialog());
    ASSERT_TRUE (pumpUntil ([&] { return o.pluginHasTheKeys(); }, patientMs));
    xTestType (name);
    xTestPress (XTestKey::returnKey);
    ASSERT_TRUE (pumpUntil ([&] { return o.messageShows(); }, patientMs));
    writeScreenPng (snapshot);
    EXPECT_TRUE (o.pluginHasTheKeys());
    xTestPress (answer);
    EXPECT_TRUE (pumpUntil ([&] { return o.dialogGone() && o.hostHasTheKeys(); }, patientMs));
}

TEST (HostTextEntry, TheNameDialogTakesTypingAndItsQuestionsTakeEscapeAndReturn)
{
    OpenEditor o;
    ASSERT_NE (o.editor, nullptr);

    // The proposed name is selected: typing replaces it, Return saves under the typed name.
    ASSERT_TRUE (o.openSaveDialog());
    ASSERT_TRUE (pumpUntil ([&] { return o.pluginHasTheKeys(); }, patientMs));
    writeScreenPng ("host-name-dialog");
    xTestType ("Night Echo 7");
    EXPECT_TRUE (o.pluginHasTheKeys());
    xTestPress (XTestKey::returnKey);
    EXPECT_TRUE (pumpUntil ([] { return userPresetFile ("Night Echo 7").existsAsFile(); }, patientMs));
    EXPECT_FALSE (userPresetFile ("My Preset").exists());
    EXPECT_TRUE (pumpUntil ([&] { return o.dialogGone() && o.hostHasTheKeys(); }, patientMs));

    // The same name again asks before overwriting; Escape answers no and the file stays as it was.
    const auto saved = userPresetFile ("Night Echo 7").loadFileAsString();
    auto* feedback = o.parameterNamed ("Feedback");
    ASSERT_NE (feedback, nullptr);
    feedback->setValueNotifyingHost (0.9f);
    answerTheMessageAfter (o, "Night Echo 7", XTestKey::escapeKey, "host-overwrite-question");
    EXPECT_EQ (userPresetFile ("Night Echo 7").loadFileAsString(), saved);

    // A name of spaces only is refused with a notice, which Return closes.
    answerTheMessageAfter (o, "   ", XTestKey::returnKey, "host-invalid-name-notice");
}

TEST (HostTextEntry, AValueTypedIntoTheFeedbackKnobSetsIt)
{
    OpenEditor o;
    ASSERT_NE (o.editor, nullptr);
    auto* feedback = o.parameterNamed ("Feedback");
    ASSERT_NE (feedback, nullptr);
    ASSERT_NE (feedback->getCurrentValueAsText(), "30%");

    // After a dialog has had the keys (its field focused, then cancelled with a click), as a user
    // who has just looked at the preset name would.
    ASSERT_TRUE (o.openSaveDialog());
    o.click (cancelButtonX, cancelButtonY);
    ASSERT_TRUE (o.editorTakesClicks());

    // The second release ends its gesture and opens the entry at once.
    GestureEnds gestures (*feedback);
    const auto knob = toScreen (*o.editor, 100, feedbackKnobX, feedbackKnobY);
    xTestDoubleClick (knob.x, knob.y);
    ASSERT_TRUE (pumpUntil ([&] { return gestures.count >= 2 && o.pluginHasTheKeys(); }, patientMs));
    writeScreenPng ("host-knob-entry");
    xTestType ("30");
    EXPECT_TRUE (o.pluginHasTheKeys());
    xTestPress (XTestKey::returnKey);
    EXPECT_TRUE (pumpUntil ([&] { return feedback->getCurrentValueAsText() == "30%"; }, patientMs))
        << feedback->getCurrentValueAsText();
    EXPECT_NEAR (feedback->getValue(), 0.30f, 1.0e-3f);
    EXPECT_TRUE (pumpUntil ([&] { return o.hostHasTheKeys(); }, patientMs));
}

TEST (HostTextEntry, AHostWithAFocusWindowOfItsOwnGetsTheKeysBackThereWhereverThePointerIs)
{
    // As GTK hosts (Ardour) are made: focus on the top-level itself would still send the keys to
    // the plug-in's window under the pointer.
    if (xWindowManagerRuns())
        GTEST_SKIP() << "the test host's window, once a window manager has framed it, cannot be moved into "
                        "another top-level";
    XFocusWindowHost host (contentWidth, contentHeight);
    ASSERT_TRUE (pumpUntil ([&] { return host.isShown(); }, patientMs));
    OpenEditor o;
    ASSERT_NE (o.editor, nullptr);
    host.adopt (o.window->xWindow());
    ASSERT_TRUE (o.editorTakesClicks());
    auto* feedback = o.parameterNamed ("Feedback");
    ASSERT_NE (feedback, nullptr);

    const auto knob = toScreen (*o.editor, 100, feedbackKnobX, feedbackKnobY);
    xTestDoubleClick (knob.x, knob.y);
    ASSERT_TRUE (pumpUntil ([&] { return o.pluginHasTheKeys(); }, patientMs));
    xTestType ("30");
    xTestPress (XTestKey::returnKey);
    EXPECT_TRUE (pumpUntil ([&] { return feedback->getCurrentValueAsText() == "30%"; }, patientMs))
        << feedback->getCurrentValueAsText();

    // The pointer still over the knob, past the time the plug-in gives the host to answer.
    EXPECT_TRUE (pumpUntil ([&] { return xInputFocus() == host.focusWindow(); }, patientMs));
    pump (400);
    EXPECT_EQ (xInputFocus(), host.focusWindow());
    const auto before = host.keysTaken();
    xTestType ("a");
    EXPECT_TRUE (pumpUntil ([&] { return host.keysTaken() > before; }, patientMs));
}

TEST (HostTextEntry, AHostThatKeepsTheKeysGetsTheFieldInAWindowOfItsOwn)
{
    OpenEditor o (true);
    ASSERT_NE (o.editor, nullptr);

    // The keys go to the field's own window, which is not inside the host's.
    ASSERT_TRUE (o.openSaveDialog());
    const auto host = o.window->xWindow();
    EXPECT_TRUE (pumpUntil (
        [host]
        {
            const auto focus = xInputFocus();
            return focus > 1 && focus != host && ! xInputFocusIsWithin (host);
        },
        patientMs));
    writeScreenPng ("host-name-field-own-window");
    xTestType ("Tape Room");
    xTestPress (XTestKey::returnKey);
    EXPECT_TRUE (pumpUntil ([] { return userPresetFile ("Tape Room").existsAsFile(); }, patientMs));
    EXPECT_TRUE (pumpUntil ([&] { return o.dialogGone(); }, patientMs));
}
} // namespace
