/*
 * Shared helpers for dialog contents: a card painter and static functions that style header
 * labels, message labels and buttons and that lay out the header row and a centred button pair.
 * Subclasses call these from their own setup and resized code.
 */
#include "ui/dialogs/QunModalContent.h"

#include "ui/dialogs/ModalMessageLabel.h"
#include "ui/lookandfeel/CardPainter.h"
#include "ui/lookandfeel/EmbeddedTypefaces.h"
#include "ui/widgets/BarButton.h"

namespace QunDialog
{
namespace
{
constexpr int buttonWidth = 128;
constexpr int buttonHeight = 32;
constexpr int buttonGap = 20;
// Buttons sit 54 px above the bottom edge, so a 32 px button ends 22 px above it.
constexpr int buttonBottomOffset = 54;
const juce::Colour headerText { 0xfff2f0e9 };
} // namespace

const juce::String QunModalContent::brandText ("Quenor  |");

QunModalContent::QunModalContent()
{
    setOpaque (false);
}

QunModalContent::~QunModalContent() = default;

void QunModalContent::paint (juce::Graphics& g)
{
    auto style = zel::defaultCardStyle();
    style.cornerRadius = 12.0f;
    g.setColour (juce::Colours::black);
    zel::paintCard (g, getLocalBounds().toFloat(), style);
}

void QunModalContent::setUpHeaderLabel (juce::Label& label, const juce::String& text, const juce::Font& font)
{
    label.setText (text, juce::dontSendNotification);
    label.setFont (font);
    label.setColour (juce::Label::textColourId, headerText);
    label.setJustificationType (juce::Justification::centredLeft);
}

void QunModalContent::setUpMessageLabel (juce::Label& label, const juce::String& text)
{
    label.setFont (zel::uiFont (16.0f));
    label.setColour (juce::Label::textColourId, juce::Colours::white);
    label.setJustificationType (juce::Justification::centred);
    label.setText (text, juce::dontSendNotification);
}

void QunModalContent::setUpDialogButton (zel::BarButton& button, const juce::String& text)
{
    button.setFont (zel::uiFont (16.0f));
    // The caption is always shown in capitals, whatever case the caller passes.
    button.setButtonText (text.toUpperCase());
    button.setOutlined (false);
    button.setLightText (true);
    button.setPanelStyle();
    button.setHoverFill();
    button.setCornerRadius (12.0f);
    button.setRoundedCorners (true, true, true, true);
    button.repaint();
}

void QunModalContent::layOutHeader (juce::Label& brand, juce::Label& title, int width, int rowHeight)
{
    const auto rowWidth = juce::jmax (width - 24, 0);
    const auto brandWidth =
        juce::jmin (rowWidth, Quenor::ui::textWidth (brand.getText(), zel::uiFontBold (16.0f)) + 10);
    brand.setBounds (12, 6, brandWidth, rowHeight);
    title.setBounds (12 + brandWidth, 6, rowWidth - brandWidth, rowHeight);
}

void QunModalContent::layOutButtonPair (juce::Component& first, juce::Component& second, int width, int height)
{
    const auto y = height - buttonBottomOffset;

    if (second.isVisible())
    {
        // For example, width 400 gives x = (400 - 276) / 2 = 62, and the second button starts at
        // 210.
        const auto x = (width - (2 * buttonWidth + buttonGap)) / 2;
        first.setBounds (x, y, buttonWidth, buttonHeight);
        second.setBounds (x + buttonWidth + buttonGap, y, buttonWidth, buttonHeight);
        return;
    }

    // A single button is centred alone; for example, width 400 gives x = 136.
    first.setBounds ((width - buttonWidth) / 2, y, buttonWidth, buttonHeight);
}
} // namespace QunDialog
