#pragma once

#include "ui/widgets/DeferredInlineEditors.h"
#include "ui/widgets/KeyboardClaim.h"
#include "ui/widgets/SliderValueText.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace zel
{
/** The editor's knob and fader: a juce::Slider drawn by the look-and-feel, with its own drag
    sensitivity (fine with Shift), a value read-out over the control while it is dragged that holds
    and then fades (or a caption label elsewhere that cross-fades from the control's name to its
    value), typed value entry after a double-click, and value texts steered by the component
    properties "integerDisplay" and "percentDisplay". Message thread only. */
class InteractiveSlider : public juce::Slider, public juce::Timer
{
public:
    /** The transparent label over the control that holds the typed entry. */
    struct InlineEditLabel : public juce::Label
    {
        /** The entry's text field; Return commits through onCommit. */
        struct InlineConfirmTextEditor : public juce::TextEditor
        {
            InlineConfirmTextEditor();

            std::function<void()> onCommit;

            /** Return commits here, before the text editor's own handling, which would still read
                this editor after the commit has deleted it. */
            bool keyPressed (const juce::KeyPress& key) override;
            void returnPressed() override;
        };

        InlineEditLabel (juce::Colour textColourToUse, const juce::Font& fontToUse);

        juce::TextEditor* createEditorComponent() override;

        /** The entry's field may sit in a window of its own (see Quenor::ui::KeyboardClaim) and
            still take keys and clicks while the label is modal. */
        bool canModalEventBeSentToComponent (const juce::Component* component) override;

        juce::Colour textColour;
        juce::Font font;
    };

    static constexpr int normalDragDistance = 500;
    static constexpr int fineDragDistance = 4000;
    static constexpr int overlayHoldMs = 2500;
    static constexpr int overlayFadeMs = 500;
    static constexpr int overlayFadeTickMs = 33;
    static constexpr int captionTickMs = 16;

    InteractiveSlider();
    ~InteractiveSlider() override;

    /** Later double-clicks open no entry. */
    void disableInlineEdit();
    /** Closes an open entry at once, neither committing nor restoring. */
    void cancelInlineEdit();

    /** Height of the overlay font and of the entry's font. */
    void setOverlayFontSize (float height);
    /** Overlay and entry use the Jost face. */
    void useAlternateFont();
    /** Multiplies both drag distances; kept within [0.1, 5]. */
    void setDragScale (float scale);
    void disableValueOverlay();
    /** Shows the value in label instead of the overlay; null detaches a previous label. */
    void setCaptionLabel (juce::Label* label);

    juce::String getTextFromValue (double value) override;
    double getValueFromText (const juce::String& text) override;

    float getOverlayAlpha() const noexcept { return overlayAlpha; }
    int getCaptionState() const noexcept { return captionState; }
    bool isInlineEditorShowing() const noexcept { return editorShowing; }
    InlineEditLabel* getInlineEditor() const noexcept { return inlineEditor.getComponent(); }
    juce::Font getOverlayFont() const;

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseUp (const juce::MouseEvent& event) override;
    void mouseDoubleClick (const juce::MouseEvent& event) override;
    void enablementChanged() override;
    void paint (juce::Graphics& g) override;
    void timerCallback() override;

private:
    /** How this slider writes and reads its value as text, from its range and properties. */
    SliderTextFormat textFormat() const;

    void applyDragSensitivity (const juce::MouseEvent& event);
    juce::Rectangle<int> valueArea() const;
    juce::String currentValueText();
    void showCaptionText (const juce::String& text);
    void restoreCaption();
    void captionTick();
    void overlayTick();
    void commitInlineEdit();
    void finishInlineEdit();

    juce::Component::SafePointer<InlineEditLabel> inlineEditor;
    /** Keeps the keys on the open entry's field; ends with the entry. */
    std::unique_ptr<Quenor::ui::KeyboardClaim> entryKeyboard;
    QunUI::DeferredInlineEditors deferredEditors;
    bool overlayFading = false;
    juce::uint32 fadeStartMs = 0;
    float overlayAlpha = 0.0f;
    bool editorShowing = false;
    int dragDistance = normalDragDistance;
    int fineDistance = fineDragDistance;
    float dragScale = 1.0f;
    float overlayFontSize = 18.0f;
    double valueBeforeEdit = 0.0;
    bool editCommitted = false;
    bool inlineEditEnabled = true;
    bool overlayEnabled = true;
    bool alternateFont = false;
    juce::Label* captionLabel = nullptr;
    juce::String captionText;
    int captionState = 0;
    juce::uint32 captionStartMs = 0;
    int captionFadeMs = 50;
    bool dragging = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InteractiveSlider)
};
} // namespace zel
