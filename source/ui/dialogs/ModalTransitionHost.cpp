/*
 * Fades a content in and out over a dimmed backdrop, and passes that backdrop between sibling
 * hosts so stacked dialogs show one dim layer. open takes the backdrop and its dim level from a
 * sibling that draws it, then a 16 ms timer eases alpha and dim with a smoothstep. close hands the
 * backdrop to the frontmost other open sibling, fades down and calls the completion when done.
 */
#include "ui/dialogs/ModalTransitionHost.h"

#include "ui/FadeClock.h"

namespace Quenor::ui
{
namespace
{
constexpr int tickMs = 16;
}

ModalTransitionHost::ModalTransitionHost (juce::Component* contentToOwn)
    : content (contentToOwn)
{
    setOpaque (false);
    setMouseClickGrabsKeyboardFocus (false);
    // The content still gets the clicks that land on it; every other click stops here.
    setInterceptsMouseClicks (true, false);
    setWantsKeyboardFocus (true);

    if (content != nullptr)
    {
        content->setVisible (true);
        addAndMakeVisible (content);
        // Starts transparent, and the timer started by open brings it in.
        content->setAlpha (0.0f);
    }
}

ModalTransitionHost::~ModalTransitionHost()
{
    stopTimer();
    setLookAndFeel (nullptr);
    onCloseFinished = nullptr;
    delete content;
}

void ModalTransitionHost::takeBackdropOver()
{
    auto* parent = getParentComponent();
    if (parent == nullptr)
        return;

    for (auto* child : parent->getChildren())
    {
        auto* other = dynamic_cast<ModalTransitionHost*> (child);

        if (other == nullptr || other == this || ! other->drawsBackdrop)
            continue;

        // Starting from the other host's current dim lets the fade-in continue the backdrop level
        // instead of jumping from zero.
        startDim = other->dim;
        other->drawsBackdrop = false;
        other->repaint();
    }
}

void ModalTransitionHost::handBackdropOver()
{
    auto* parent = getParentComponent();
    if (parent == nullptr || ! drawsBackdrop)
        return;

    // Searches from the last child down, so the frontmost other host that is not closing inherits
    // the backdrop at this host's current dim.
    for (int i = parent->getNumChildComponents(); --i >= 0;)
    {
        auto* other = dynamic_cast<ModalTransitionHost*> (parent->getChildComponent (i));

        if (other == nullptr || other == this || other->closing)
            continue;

        other->drawsBackdrop = true;
        other->dim = dim;
        other->startDim = dim;
        other->repaint();
        drawsBackdrop = false;
        return;
    }

    // No host takes over: this one keeps drawing while it fades, so the backdrop never blinks off.
    // A dialog opened from this one's result takes it over at the level then shown.
}

void ModalTransitionHost::open()
{
    takeBackdropOver();
    dim = startDim;
    startMs = zel::fadeClockMs();
    startTimer (tickMs);
}

void ModalTransitionHost::close (std::function<void()> callback)
{
    // A second close is ignored, keeping the first callback and fade.
    if (closing)
        return;

    closing = true;
    onCloseFinished = std::move (callback);
    startAlpha = content != nullptr ? content->getAlpha() : 0.0f;
    startDim = dim;
    handBackdropOver();

    // Disabled so the fading content takes no further input.
    if (content != nullptr)
        content->setEnabled (false);

    startMs = zel::fadeClockMs();
    startTimer (tickMs);
}

void ModalTransitionHost::paint (juce::Graphics& g)
{
    if (! drawsBackdrop)
        return;

    const auto a = dim * backdropStrength;
    // Clamped so a dim times backdropStrength outside 0 to 1 still gives a valid byte.
    const auto alpha = a <= 0.0f ? 0 : (a >= 1.0f ? 255 : juce::roundToInt (a * 255.0f));
    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) alpha));
}

void ModalTransitionHost::timerCallback()
{
    const auto t = (float) juce::jlimit (0.0, 1.0, zel::fadeElapsedMs (startMs, zel::fadeClockMs()) / fadeMs);
    // Smoothstep: t = 0.5 gives s = 0.5, and t = 0.25 gives s = 0.15625.
    const auto s = (3.0f - 2.0f * t) * t * t;

    if (content != nullptr)
        content->setAlpha (closing ? (1.0f - s) * startAlpha : s);

    // Opening eases from the inherited dim up to 1; closing eases from the dim at close down to 0.
    dim = closing ? (1.0f - s) * startDim : startDim + (1.0f - startDim) * s;
    repaint();

    if (t < 1.0f)
        return;

    stopTimer();

    if (closing)
    {
        // The completion may delete this host: nothing touches it afterwards.
        auto finished = std::move (onCloseFinished);
        onCloseFinished = nullptr;

        if (finished != nullptr)
            finished();
    }
}
} // namespace Quenor::ui
