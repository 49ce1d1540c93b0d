#include "host/HostWindowSupport.h"
#include "host/XTestClicks.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{
using namespace zel::test;

juce::Point<int> sizeFor (int percent)
{
    return { juce::roundToInt (contentWidth * percent / 100.0), juce::roundToInt (contentHeight * percent / 100.0) };
}

/** Light panel left of the resize button, under the size menu's last row. */
const juce::Rectangle<int> menuArea { 640, 265, 20, 25 };

/** The menu sits above the resize button at the main panel's bottom right; on this 1280 x 680
    screen it offers 75, 100 and 150 %, one 32 px row each, 4 px padding. */
const int offered[] = { 75, 100, 150 };
constexpr int menuLeft = 584, menuTop = contentHeight - (3 * 32 + 8) - 8;

int rowTop (int percent)
{
    int row = 0;
    while (offered[row] != percent)
        ++row;
    return menuTop + 4 + 32 * row;
}

bool menuShows (juce::Component& editor, int percent)
{
    return brightnessOver (editor, percent, menuArea) < 0.5f;
}

/** Whether the size menu shows, opaque, with the row of the current size marked: an open menu
    that knows the editor's size. A menu that is still fading out after the last choice shows its
    old size marked, for a moment even at the new scale. */
bool menuShowsCurrentSize (juce::Component& editor, int percent)
{
    const auto topLeft = toScreen (editor, percent, (float) menuLeft + 6.0f, (float) rowTop (percent) + 8.0f);
    const auto bottomRight = toScreen (editor, percent, (float) menuLeft + 16.0f, (float) rowTop (percent) + 24.0f);
    const auto pixels = grabScreenArea (topLeft.x, topLeft.y, bottomRight.x - topLeft.x, bottomRight.y - topLeft.y);

    // The marker's pink, 0xd366ac, unblended.
    return std::any_of (pixels.begin(), pixels.end(),
                        [] (unsigned int pixel)
                        {
                            const int r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
                            return r - g > 90 && b - g > 50;
                        });
}

/** Clicks the resize button until its menu shows with the current size marked: the menu does not
    open while the wrapper still waits for the host to confirm the last size it asked for (or for
    1.5 s to pass). */
bool openSizeMenu (juce::Component& editor, int percent)
{
    const auto button = toScreen (editor, percent, 682.0f, 284.0f);
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) patientMs;

    while (juce::Time::getMillisecondCounter() < end)
    {
        xTestClick (button.x, button.y);
        if (pumpUntil ([&] { return menuShowsCurrentSize (editor, percent); }, 2000))
            return true;
    }

    return false;
}

TEST (HostWindow, OpensTheEditorResizesItThroughTheSizeMenuAndClosesIt)
{
    auto plugin = loadPlugin();
    ASSERT_NE (plugin, nullptr);
    plugin->prepareToPlay (48000.0, 512);

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    auto window = std::make_unique<HostWindow> (editor.get());

    ASSERT_TRUE (pumpUntil ([&] { return editor->getWidth() == contentWidth && editor->getHeight() == contentHeight; },
                            patientMs))
        << editor->getWidth() << " x " << editor->getHeight();
    // Painted.
    ASSERT_TRUE (pumpUntil ([&] { return brightnessOver (*editor, 100, menuArea) > 0.6f; }, patientMs));
    writeScreenPng ("host-editor-100");

    int current = 100;
    for (const int target : { 75, 150, 100 })
    {
        SCOPED_TRACE (target);
        ASSERT_TRUE (openSizeMenu (*editor, current));
        writeScreenPng ("host-size-menu-" + juce::String (current));

        const auto rowCentre = toScreen (*editor, current, menuLeft + 40.0f, (float) rowTop (target) + 16.0f);
        ASSERT_TRUE (xTestClick (rowCentre.x, rowCentre.y));

        const auto expected = sizeFor (target);
        // The plug-in's own window follows the host's.
        EXPECT_TRUE (pumpUntil (
            [&]
            {
                return editor->getWidth() == expected.x && editor->getHeight() == expected.y
                    && window->pluginXWindowMatches (*editor);
            },
            patientMs))
            << editor->getWidth() << " x " << editor->getHeight();
        current = target;
        EXPECT_TRUE (pumpUntil ([&] { return ! menuShows (*editor, current); }, patientMs));
        writeScreenPng ("host-editor-" + juce::String (target));
    }

    handlePostedMessages();
    window.reset();
    editor.reset();
    pump (300);
    plugin->releaseResources();
}
} // namespace
