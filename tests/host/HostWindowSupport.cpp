/*
 * Shared plumbing for the host tests. It runs JUCE's message loop in slices until a condition
 * holds, loads the built VST3 and shows its editor in a borderless window at the screen's top
 * left, and reads the screen back. Positions in the editor's content coordinates are scaled and
 * offset to screen pixels by toScreen, which clicks and brightnessOver both go through. Grabbed
 * screen pixels come as packed 32-bit colours: brightnessOver averages them and writeScreenPng
 * saves them as an image.
 */
#include "host/HostWindowSupport.h"

#include "host/BuiltPlugin.h"
#include "host/XTestClicks.h"
#include "support/SnapshotFolder.h"

namespace zel::test
{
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
    // One last check after the deadline, so a condition that came true during the final pump still
    // counts.
    return condition();
}

void handlePostedMessages()
{
    // Twice: a message handled in a turn of the loop can be followed, in the same turn, by X events
    // that post more.
    for (int round = 0; round < 2; ++round)
    {
        // Shared, so the posted callback can still write the flag if it runs after pumpUntil has
        // given up and this round has ended.
        auto handled = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([handled] { *handled = true; });
        pumpUntil ([handled] { return *handled; }, patientMs);
    }
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin()
{
    const auto description = describeBuiltPlugin();
    if (description == nullptr)
        return nullptr;

    juce::VST3PluginFormat format;
    juce::String error;
    return format.createInstanceFromDescription (*description, 48000.0, 512, error);
}

HostWindow::HostWindow (juce::AudioProcessorEditor* editor, bool keepsTheKeys)
    : juce::DocumentWindow ("ZEL", juce::Colours::black, 0)
{
    // No title bar, so the editor's top left is the window's, and the window sits at the screen
    // origin.
    setUsingNativeTitleBar (false);
    setTitleBarHeight (0);
    // The window takes the editor's size, and the caller keeps ownership of the editor.
    setContentNonOwned (editor, true);
    setTopLeftPosition (0, 0);
    setVisible (true);

    if (keepsTheKeys)
        keeper = std::make_unique<XFocusKeeper> (xWindow());
}

unsigned long HostWindow::xWindow() const
{
    auto* peer = getPeer();
    // 0 while the window has no peer yet.
    return peer != nullptr ? (unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle() : 0;
}

unsigned long HostWindow::pluginXWindow() const
{
    return xEmbeddedClientOf (xWindow());
}

bool HostWindow::pluginXWindowMatches (const juce::Component& editor) const
{
    int width = 0, height = 0;
    return xWindowSize (pluginXWindow(), width, height) && width == editor.getWidth() && height == editor.getHeight();
}

void writeScreenPng (const juce::String& name)
{
    int width = 0, height = 0;
    const auto pixels = grabScreen (width, height);
    if (pixels.empty())
        return;

    juce::Image image (juce::Image::ARGB, width, height, false);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelAt (x, y, juce::Colour ((juce::uint32) pixels[(size_t) (y * width + x)]));

    const auto folder = snapshotFolder();
    folder.createDirectory();
    auto file = folder.getChildFile (name + ".png");
    // FileOutputStream appends to an existing file, so an old snapshot is removed first.
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    if (stream.openedOk())
        png.writeImageToStream (image, stream);
}

juce::Point<int> toScreen (juce::Component& editor, int percent, float x, float y)
{
    const auto origin = editor.getScreenPosition();
    // For example, at 150 % the content point (200, 208) lies (300, 312) pixels from the editor's
    // screen origin.
    const auto s = (float) percent / 100.0f;
    return origin + juce::Point<float> (x * s, y * s).roundToInt();
}

float brightnessOver (juce::Component& editor, int percent, juce::Rectangle<int> contentArea)
{
    const auto topLeft = toScreen (editor, percent, (float) contentArea.getX(), (float) contentArea.getY());
    const auto bottomRight =
        toScreen (editor, percent, (float) contentArea.getRight(), (float) contentArea.getBottom());
    // Width and height come from the two rounded corners, so the area covers whole pixels at any
    // scale.
    const auto pixels = grabScreenArea (topLeft.x, topLeft.y, bottomRight.x - topLeft.x, bottomRight.y - topLeft.y);
    // When no pixels can be read, the area counts as black, so conditions that wait for light stay
    // false.
    if (pixels.empty())
        return 0.0f;

    double sum = 0.0;
    for (const auto pixel : pixels)
        sum += ((pixel >> 16) & 0xff) + ((pixel >> 8) & 0xff) + (pixel & 0xff);
    return (float) (sum / (3.0 * 255.0 * (double) pixels.size()));
}
} // namespace zel::test
