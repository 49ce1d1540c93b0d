#include "host/XTestClicks.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace
{
using zel::test::xTestClick;

constexpr int contentWidth = 704;
constexpr int contentHeight = 304;

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (juce::Time::getMillisecondCounterHiRes() < end)
    {
        if (condition())
            return true;
        pump (10);
    }
    return condition();
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin()
{
    auto bundle = juce::File (ZEL_VST3_BINARY);
    while (! bundle.getFileName().endsWithIgnoreCase (".vst3") && bundle != bundle.getParentDirectory())
        bundle = bundle.getParentDirectory();

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());
    if (types.size() != 1)
        return nullptr;

    juce::String error;
    return format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
}

/** A host's window holding the plug-in's view. */
struct HostWindow : juce::DocumentWindow
{
    explicit HostWindow (juce::AudioProcessorEditor* editor)
        : juce::DocumentWindow ("ZEL", juce::Colours::black, 0)
    {
        setUsingNativeTitleBar (false);
        setTitleBarHeight (0);
        setContentNonOwned (editor, true);
        setTopLeftPosition (0, 0);
        setVisible (true);
    }
};

/** Writes what the screen shows into the build folder's snapshots, for people to look at. */
void writeScreenPng (const juce::String& name)
{
    int width = 0, height = 0;
    const auto pixels = zel::test::grabScreen (width, height);
    if (pixels.empty())
        return;

    juce::Image image (juce::Image::ARGB, width, height, false);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt (x, y, juce::Colour ((juce::uint32) pixels[(size_t) (y * width + x)]));

    const juce::File folder (ZEL_SNAPSHOT_DIR);
    folder.createDirectory();
    auto file = folder.getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    if (stream.openedOk())
        png.writeImageToStream (image, stream);
}

juce::Point<int> sizeFor (int percent)
{
    return { juce::roundToInt (contentWidth * percent / 100.0), juce::roundToInt (contentHeight * percent / 100.0) };
}

/** The plug-in's content coordinates at the current scale, as a screen position. */
juce::Point<int> toScreen (juce::Component& editor, int percent, float x, float y)
{
    const auto origin = editor.getScreenPosition();
    const auto s = (float) percent / 100.0f;
    return origin + juce::Point<float> (x * s, y * s).roundToInt();
}

TEST (HostWindow, OpensTheEditorResizesItThroughTheSizeMenuAndClosesIt)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 512);

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    auto window = std::make_unique<HostWindow> (editor.get());

    ASSERT_TRUE (
        pumpUntil ([&] { return editor->getWidth() == contentWidth && editor->getHeight() == contentHeight; }, 3000))
        << editor->getWidth() << " x " << editor->getHeight();
    // The wrapper confirms its opening size (or drops it after 1.5 s); its menu does not open while
    // a size is pending.
    pump (2000);
    writeScreenPng ("host-editor-100");

    // The menu sits above the resize button at the main panel's bottom right; on this 1280 x 680
    // screen it offers 75, 100 and 150 %, one 32 px row each, 4 px padding.
    const int offered[] = { 75, 100, 150 };
    const int menuTop = contentHeight - (3 * 32 + 8) - 8;

    int current = 100;
    for (const int target : { 75, 150, 100 })
    {
        SCOPED_TRACE (target);
        ASSERT_TRUE (
            xTestClick (toScreen (*editor, current, 682.0f, 284.0f).x, toScreen (*editor, current, 682.0f, 284.0f).y));
        pump (400); // the menu fades in over 250 ms
        writeScreenPng ("host-size-menu-" + juce::String (current));

        int row = 0;
        while (offered[row] != target)
            ++row;
        const auto rowCentre = toScreen (*editor, current, 584.0f + 40.0f, (float) (menuTop + 4 + 32 * row + 16));
        ASSERT_TRUE (xTestClick (rowCentre.x, rowCentre.y));

        const auto expected = sizeFor (target);
        EXPECT_TRUE (
            pumpUntil ([&] { return editor->getWidth() == expected.x && editor->getHeight() == expected.y; }, 3000))
            << editor->getWidth() << " x " << editor->getHeight();
        current = target;
        pump (500);
        writeScreenPng ("host-editor-" + juce::String (target));
    }

    window.reset();
    editor.reset();
    pump (300);
    plugin->releaseResources();
}
} // namespace
