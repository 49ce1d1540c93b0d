#pragma once

#include "ui/dialogs/QunDialogLookAndFeel.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace zel
{
class BarButton;
}

namespace QunDialog
{
/** The base of every dialog content: paints the dark card with 12 px corners and carries the look
    its caller installs on the host, so the look lives exactly as long as the content. Message
    thread only. */
class QunModalContent : public juce::Component
{
public:
    QunModalContent();
    ~QunModalContent() override;

    /** Whether the host turns a plain Return into the confirm result; Ctrl+Return always does. */
    virtual bool acceptsReturnKey() const { return true; }

    void paint (juce::Graphics& g) override;

    QunDialogLookAndFeel lookAndFeel;

protected:
    /** The header's brand text: the word, two spaces and a bar. */
    static const juce::String brandText;

    /** A header label in the light header colour, left-centred. */
    static void setUpHeaderLabel (juce::Label& label, const juce::String& text, const juce::Font& font);

    /** The message under the header: white dialog text, centred. */
    static void setUpMessageLabel (juce::Label& label, const juce::String& text);

    /** Shows text in capitals on a rounded panel-look button with the dialog font. */
    static void setUpDialogButton (zel::BarButton& button, const juce::String& text);

    /** Places the brand label and, right after it, the title in the header row of height rowHeight. */
    static void layOutHeader (juce::Label& brand, juce::Label& title, int width, int rowHeight);

    /** Places two 128 x 32 buttons side by side 20 apart, centred, 54 px above the bottom; a hidden
        second button leaves the first centred alone. */
    static void layOutButtonPair (juce::Component& first, juce::Component& second, int width, int height);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (QunModalContent)
};
} // namespace QunDialog
