/*
 * Tracks the row under the mouse by listening to the viewport's row component and repaints only
 * the rows that gain or lose hover. Wheel motion goes to the visible scroll bars, while smooth
 * trackpad scrolling over the rows is left to the viewport.
 */
#include "ui/dialogs/HoverListBox.h"

namespace QunDialog
{
HoverListBox::HoverListBox (const juce::String& name, juce::ListBoxModel* listModel)
    : juce::ListBox (name, listModel)
{
}

HoverListBox::~HoverListBox()
{
    if (listeningToContent)
        if (auto* view = getViewport())
            if (auto* rows = view->getViewedComponent())
                rows->removeMouseListener (this);
}

void HoverListBox::listenToContent()
{
    if (listeningToContent)
        return;

    if (auto* view = getViewport())
    {
        if (auto* rows = view->getViewedComponent())
        {
            // Nested listening lets hover follow the mouse over every row component, not just the
            // list itself.
            rows->addMouseListener (this, true);
            listeningToContent = true;
        }
    }
}

void HoverListBox::trackHover (const juce::MouseEvent& event)
{
    // Events arrive from nested row components, so the position is converted to this list's
    // coordinates first; a point on no row gives -1.
    const auto position = event.getEventRelativeTo (this).getPosition();
    const auto row = getRowContainingPosition (position.x, position.y);

    if (row == hoveredRow)
        return;

    const auto previous = hoveredRow;
    hoveredRow = row;

    if (previous >= 0)
        repaintRow (previous);

    if (row >= 0)
        repaintRow (row);
}

void HoverListBox::mouseMove (const juce::MouseEvent& event)
{
    trackHover (event);
}

void HoverListBox::mouseDrag (const juce::MouseEvent& event)
{
    trackHover (event);
}

void HoverListBox::mouseExit (const juce::MouseEvent&)
{
    // Exits from listened row components arrive here too, so onMouseExit can fire while the mouse
    // is still over the list.
    if (hoveredRow != -1)
    {
        const auto previous = hoveredRow;
        hoveredRow = -1;
        repaintRow (previous);
    }

    if (onMouseExit != nullptr)
        onMouseExit();
}

void HoverListBox::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    auto* view = getViewport();
    auto* rows = view != nullptr ? view->getViewedComponent() : nullptr;

    // The view scrolls a trackpad itself; taking it here as well would scroll twice.
    if (wheel.isSmooth && rows != nullptr && (event.eventComponent == rows || rows->isParentOf (event.eventComponent)))
        return;

    bool taken = false;

    if (view != nullptr)
    {
        auto& horizontal = view->getHorizontalScrollBar();
        auto& vertical = view->getVerticalScrollBar();

        // Each axis goes to its scroll bar only while that bar shows, so a diagonal wheel can move
        // both.
        if (! juce::approximatelyEqual (wheel.deltaX, 0.0f) && horizontal.isVisible())
        {
            horizontal.mouseWheelMove (event, wheel);
            taken = true;
        }

        if (! juce::approximatelyEqual (wheel.deltaY, 0.0f) && vertical.isVisible())
        {
            vertical.mouseWheelMove (event, wheel);
            taken = true;
        }
    }

    // With no visible bar for the motion, the wheel goes to the default handling, which passes it
    // up to the parent.
    if (! taken)
        juce::Component::mouseWheelMove (event, wheel);
}

void HoverListBox::resized()
{
    juce::ListBox::resized();
    // The viewport's rows may not exist before the list's own layout, so listening is retried on
    // each resize until it succeeds.
    listenToContent();
}
} // namespace QunDialog
