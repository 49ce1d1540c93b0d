#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace Quenor::ui
{
/** A full-size layer over its parent that dims everything below with a black backdrop and fades
    one owned content in and out over 250 ms. Of several hosts over one parent only one paints the
    backdrop at a time, so stacked dialogs never darken the window twice; the backdrop passes from
    host to host at the level already shown. Clicks outside the content are swallowed. Message
    thread only. */
class ModalTransitionHost : public juce::Component, public juce::Timer
{
public:
    static constexpr double fadeMs = 250.0;
    static constexpr float backdropStrength = 0.55f;

    /** Takes ownership of content (may be null), which starts invisible (alpha 0). */
    explicit ModalTransitionHost (juce::Component* content);
    ~ModalTransitionHost() override;

    /** Takes the backdrop over and fades the content and the backdrop in. */
    void open();

    /** Disables the content and fades out; onCloseFinished runs once at the end and may delete this
        host. A second call is ignored, its callback dropped. */
    void close (std::function<void()> onCloseFinished);

    bool isClosing() const noexcept { return closing; }
    bool drawsTheBackdrop() const noexcept { return drawsBackdrop; }
    float getDim() const noexcept { return dim; }

    void paint (juce::Graphics& g) override;
    void timerCallback() override;

private:
    void takeBackdropOver();
    void handBackdropOver();

    juce::Component* content = nullptr;
    std::function<void()> onCloseFinished;
    juce::uint32 startMs = 0;
    float startAlpha = 0.0f;
    float startDim = 0.0f;
    float dim = 0.0f;
    bool closing = false;
    bool drawsBackdrop = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ModalTransitionHost)
};
} // namespace Quenor::ui
