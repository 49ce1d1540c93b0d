/*
 * Draws the label text through its own TextLayout, laid out at the width left of the reserved
 * strip with effectively unbounded height. resized rebuilds that layout and fits the scroll bar's
 * range to it, while paint either centres short text or offsets it by the bar's position.
 */
#include "ui/dialogs/ModalMessageLabel.h"

#include <cmath>

namespace Quenor::ui
{
namespace
{
constexpr float maximumLayoutHeight = 10000000.0f;

int layoutWidthFor (int width)
{
    // At least 1, so a component narrower than the reserved strip still gets a valid layout width.
    return juce::jmax (width - ModalMessageLabel::reservedRight, 1);
}
} // namespace

ModalMessageLabel::ModalMessageLabel()
    : juce::Label ({}, {})
{
    setMinimumHorizontalScale (1.0f);
    setEditable (false);

    scrollBar.setAutoHide (true);
    scrollBar.setSingleStepSize (20.0);
    scrollBar.setColour (juce::ScrollBar::thumbColourId, juce::Colour (0x80ffffff));
    scrollBar.setColour (juce::ScrollBar::trackColourId, juce::Colour (0x00000000));
    scrollBar.addListener (this);
    addChildComponent (scrollBar);
}

ModalMessageLabel::~ModalMessageLabel()
{
    scrollBar.removeListener (this);
}

juce::AttributedString ModalMessageLabel::attributedText() const
{
    juce::AttributedString text;
    text.append (getText(), getFont(), findColour (juce::Label::textColourId));
    text.setJustification (juce::Justification::centred);
    text.setWordWrap (juce::AttributedString::byChar);
    text.setLineSpacing (0.0f);
    return text;
}

int ModalMessageLabel::measureHeight (int width) const
{
    juce::TextLayout measured;
    measured.createLayout (attributedText(), (float) layoutWidthFor (width), maximumLayoutHeight);
    // The 4 px pad matches the height resized needs, so a label given exactly this height shows no
    // scroll bar.
    return (int) std::ceil (measured.getHeight()) + 4;
}

void ModalMessageLabel::resized()
{
    layout.createLayout (attributedText(), (float) layoutWidthFor (getWidth()), maximumLayoutHeight);

    const auto height = getHeight();
    const auto needed = (double) layout.getHeight() + 4.0;
    scrollBar.setBounds (getWidth() - scrollBarWidth, 0, scrollBarWidth, height);
    // Text needing 304 px in a 200 px label gives limits of 0 to 304 with a 200 px window, so it
    // can scroll 104 px; text that fits gets a range equal to the height.
    scrollBar.setRangeLimits (0.0, juce::jmax (needed, (double) height));
    scrollBar.setCurrentRange (scrollBar.getCurrentRangeStart(), (double) height);
    scrollBar.setVisible (needed > height);
}

void ModalMessageLabel::paint (juce::Graphics& g)
{
    const auto height = (float) getHeight();
    g.reduceClipRegion (0, 0, juce::jmax (getWidth() - reservedRight, 0), getHeight());

    // Scrolled text moves up by the bar's start; text that fits is centred and never placed above
    // the top.
    const auto offset = scrollBar.isVisible() ? -(float) scrollBar.getCurrentRangeStart()
                                              : juce::jmax ((height - layout.getHeight()) * 0.5f, 0.0f);
    layout.draw (g, { 0.0f, offset, (float) layoutWidthFor (getWidth()), layout.getHeight() });
}

void ModalMessageLabel::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    if (! scrollBar.isVisible())
        return;

    // A wheel delta of 0.25 moves 35 px, or 128 px for a smooth delta; the bar keeps the start
    // within its limits.
    const auto step = wheel.isSmooth ? 512.0 : 140.0;
    const auto start = scrollBar.getCurrentRangeStart() - (double) wheel.deltaY * step;
    scrollBar.setCurrentRange (start, scrollBar.getCurrentRangeSize());
}

void ModalMessageLabel::scrollBarMoved (juce::ScrollBar*, double)
{
    repaint();
}

void ModalMessageLabel::textWasChanged()
{
    // Returns to the top before the relayout, so new text never opens part-way down.
    scrollBar.setCurrentRange (0.0, scrollBar.getCurrentRangeSize());
    resized();
    repaint();
}

void ModalMessageLabel::colourChanged()
{
    // The colour is part of the laid-out text.
    resized();
    repaint();
}

int textWidth (const juce::String& text, const juce::Font& font)
{
    juce::GlyphArrangement glyphs;
    // Curtailing at a huge width keeps the whole string on one line, and the bounding box below
    // leaves out white space at the ends.
    glyphs.addCurtailedLineOfText (font, text, 0.0f, 0.0f, 1.0e10f, false);
    return (int) std::ceil (glyphs.getBoundingBox (0, -1, false).getWidth());
}
} // namespace Quenor::ui
