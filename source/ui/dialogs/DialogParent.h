#pragma once

namespace juce
{
class Component;
}

namespace QunDialog
{
/** What a component that hosts embedded dialogs may want to hear: the plug-in editor keeps a stack
    of its open dialog hosts. Any other parent simply does not implement it. Message thread. */
class DialogParent
{
public:
    virtual ~DialogParent() = default;

    /** A dialog host was opened over this component. */
    virtual void pushEmbeddedDialog (juce::Component* host) = 0;

    /** A dialog host is being removed from this component. */
    virtual void popEmbeddedDialog (juce::Component* host) = 0;
};
} // namespace QunDialog
