#include "host/HostWindowSupport.h"
#include "host/XTestClicks.h"

#include <gtest/gtest.h>

namespace
{
using namespace zel::test;

juce::Point<int> sizeFor (int percent)
{
    return { juce::roundToInt (contentWidth * percent / 100.0), juce::roundToInt (contentHeight * percent / 100.0) };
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
