#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace zel
{
/** Holds a callout and its content for as long as the box is modal. JUCE's own asynchronous launch
    dismisses a box whenever no window of the process has the focus (always, on Linux inside many
    hosts), so the editor keeps its preset and state menus open with this callback instead. */
struct CalloutHolder : juce::ModalComponentManager::Callback
{
    CalloutHolder (std::unique_ptr<juce::Component> contentToHold, juce::Rectangle<int> area, juce::Component* parent)
        : content (std::move (contentToHold))
        , callout (*content, area, parent)
    {
    }

    void modalStateFinished (int) override {}

    std::unique_ptr<juce::Component> content;
    juce::CallOutBox callout;
};
} // namespace zel
