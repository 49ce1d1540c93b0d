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
        editor.reset (plugin->createEditorIfNeeded());
        if (editor == nullptr)
            return;
        window = std::make_unique<HostWindow> (editor.get(), hostKeepsTheKeys);
        pumpUntil ([this] { return editor->getWidth() == contentWidth && editor->getHeight() == contentHeight; }, 3000);
        // The wrapper confirms its opening size (or drops it after 1.5 s).
        pump (1600);
        undimmedBrightness = brightness();
    }

    ~OpenEditor()
    {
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

    /** The mean brightness of an area of the editor on the screen (all of it by default), 0..1. */
    float brightness (juce::Rectangle<int> area = {}) const
    {
        const auto onScreen = area.isEmpty() ? editor->getScreenBounds() : area + editor->getScreenPosition();
        const auto pixels =
            grabScreenArea (onScreen.getX(), onScreen.getY(), onScreen.getWidth(), onScreen.getHeight());
        if (pixels.empty())
            return 0.0f;

        double sum = 0.0;
        for (const auto pixel : pixels)
            sum += ((pixel >> 16) & 0xff) + ((pixel >> 8) & 0xff) + (pixel & 0xff);
        return (float) (sum / (3.0 * 255.0 * (double) pixels.size()));
    }

    /** A dialog's backdrop dims the whole editor. */
    bool dialogShows() const { return brightness() < 0.75f * undimmedBrightness; }
    bool dialogGone() const { return brightness() > 0.92f * undimmedBrightness; }

    /** The preset menu's dark card covers the light panel under its list. */
    bool menuShows() const
    {
        return brightness (juce::Rectangle<int> (20, 20).withCentre ({ (int) menuListX, (int) menuListY })) < 0.5f;
    }

    /** Opens the preset menu, scrolls it to its end and picks "Save Preset"; whether the dialog
        then shows. */
    bool openSaveDialog() const
    {
        click (presetDisplayX, presetDisplayY);
        if (! pumpUntil ([this] { return menuShows(); }, 3000))
            return false;
        pump (300); // the menu fades in
        const auto list = toScreen (*editor, 100, menuListX, menuListY);
        xTestWheel (list.x, list.y, 200);
        pump (500);
        click (saveRowX, saveRowY);
        if (! pumpUntil ([this] { return dialogShows(); }, 3000))
            return false;
        pump (300); // the dialog fades in
        return true;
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
    float undimmedBrightness = 1.0f;
};

/** Whether X sends the keys to the plug-in's own window (so none to the host's). */
bool pluginHasTheKeys (const OpenEditor& o)
{
    const auto plugin = o.window->pluginXWindow();
    return plugin != 0 && xInputFocusIsWithin (plugin);
}

/** Whether X sends the keys to the host's window again, once a field has closed. */
bool hostHasTheKeysAgain (const OpenEditor& o)
{
    return pumpUntil ([&] { return xInputFocus() == o.window->xWindow(); }, 1000);
}

TEST (HostTextEntry, TheNameDialogTakesTypingAndItsQuestionsTakeEscapeAndReturn)
{
    OpenEditor o;
    ASSERT_NE (o.editor, nullptr);

    // The proposed name is selected: typing replaces it, Return saves under the typed name.
    ASSERT_TRUE (o.openSaveDialog());
    writeScreenPng ("host-name-dialog");
    xTestType ("Night Echo 7");
    pump (200);
    writeScreenPng ("host-name-typed");
    EXPECT_TRUE (pluginHasTheKeys (o));
    xTestPress (XTestKey::returnKey);
    EXPECT_TRUE (pumpUntil ([] { return userPresetFile ("Night Echo 7").existsAsFile(); }, 3000));
    EXPECT_FALSE (userPresetFile ("My Preset").exists());
    EXPECT_TRUE (pumpUntil ([&] { return o.dialogGone(); }, 2000));
    EXPECT_TRUE (hostHasTheKeysAgain (o));

    // The same name again asks before overwriting; Escape answers no and the file stays as it was.
    const auto saved = userPresetFile ("Night Echo 7").loadFileAsString();
    auto* feedback = o.parameterNamed ("Feedback");
    ASSERT_NE (feedback, nullptr);
    feedback->setValueNotifyingHost (0.9f);
    ASSERT_TRUE (o.openSaveDialog());
    xTestType ("Night Echo 7");
    xTestPress (XTestKey::returnKey);
    pump (600);
    writeScreenPng ("host-overwrite-question");
    ASSERT_TRUE (o.dialogShows());
    EXPECT_TRUE (pluginHasTheKeys (o));
    xTestPress (XTestKey::escapeKey);
    EXPECT_TRUE (pumpUntil ([&] { return o.dialogGone(); }, 2000));
    EXPECT_EQ (userPresetFile ("Night Echo 7").loadFileAsString(), saved);

    // A name of spaces only is refused with a notice, which Return closes.
    ASSERT_TRUE (o.openSaveDialog());
    xTestType ("   ");
    xTestPress (XTestKey::returnKey);
    pump (600);
    writeScreenPng ("host-invalid-name-notice");
    ASSERT_TRUE (o.dialogShows());
    EXPECT_TRUE (pluginHasTheKeys (o));
    xTestPress (XTestKey::returnKey);
    EXPECT_TRUE (pumpUntil ([&] { return o.dialogGone(); }, 2000));
    EXPECT_TRUE (hostHasTheKeysAgain (o));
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
    ASSERT_TRUE (pumpUntil ([&] { return o.dialogGone(); }, 2000));

    const auto knob = toScreen (*o.editor, 100, feedbackKnobX, feedbackKnobY);
    xTestDoubleClick (knob.x, knob.y);
    pump (400);
    xTestType ("30");
    pump (200);
    writeScreenPng ("host-knob-entry");
    EXPECT_TRUE (pluginHasTheKeys (o));
    xTestPress (XTestKey::returnKey);
    EXPECT_TRUE (pumpUntil ([&] { return feedback->getCurrentValueAsText() == "30%"; }, 2000))
        << feedback->getCurrentValueAsText();
    EXPECT_NEAR (feedback->getValue(), 0.30f, 1.0e-3f);
    EXPECT_TRUE (hostHasTheKeysAgain (o));
}

TEST (HostTextEntry, AHostThatKeepsTheKeysGetsTheFieldInAWindowOfItsOwn)
{
    OpenEditor o (true);
    ASSERT_NE (o.editor, nullptr);

    ASSERT_TRUE (o.openSaveDialog());
    pump (400);
    writeScreenPng ("host-name-field-own-window");
    // The keys go to the field's own window, which is not inside the host's.
    EXPECT_NE (xInputFocus(), o.window->xWindow());
    EXPECT_FALSE (xInputFocusIsWithin (o.window->xWindow()));
    xTestType ("Tape Room");
    xTestPress (XTestKey::returnKey);
    EXPECT_TRUE (pumpUntil ([] { return userPresetFile ("Tape Room").existsAsFile(); }, 3000));
    EXPECT_TRUE (pumpUntil ([&] { return o.dialogGone(); }, 2000));
}
} // namespace
