/*
 * Extends the slider with a value overlay, a caption read-out and typed entry, with one timer
 * serving both displays. Mouse events set the drag sensitivity and the dragging flag, then take
 * either the overlay path or, when a caption label is attached, the caption path. timerCallback
 * runs captionTick while a caption state is active and overlayTick otherwise. The overlay shows at
 * full alpha on press, holds for overlayHoldMs after release, then fades; the caption steps
 * through states 1 to 5. Value text in both directions goes through a SliderTextFormat built from
 * the range, suffix and two component properties.
 */
#include "ui/widgets/InteractiveSlider.h"

#include "ui/FadeClock.h"
#include "ui/lookandfeel/EmbeddedTypefaces.h"
#include "ui/widgets/SliderValueText.h"

namespace zel
{
namespace
{
const juce::Identifier integerDisplayKey ("integerDisplay");
const juce::Identifier percentDisplayKey ("percentDisplay");

// Rotary styles draw in a square, so valueArea centres the read-out on that square.
bool isRotaryStyle (juce::Slider::SliderStyle style)
{
    return style == juce::Slider::Rotary || style == juce::Slider::RotaryHorizontalDrag
        || style == juce::Slider::RotaryVerticalDrag || style == juce::Slider::RotaryHorizontalVerticalDrag;
}
} // namespace

InteractiveSlider::InteractiveSlider()
{
    setTextBoxIsEditable (false);
    setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
}

InteractiveSlider::~InteractiveSlider()
{
    stopTimer();
    cancelInlineEdit();
}

void InteractiveSlider::setOverlayFontSize (float height)
{
    overlayFontSize = height;
}

void InteractiveSlider::useAlternateFont()
{
    alternateFont = true;
}

juce::Font InteractiveSlider::getOverlayFont() const
{
    return alternateFont ? uiFontJost (overlayFontSize) : uiFont (overlayFontSize);
}

void InteractiveSlider::setDragScale (float scale)
{
    // For example, a scale of 10 is clamped to 5, so a normal drag spans 2500 px.
    dragScale = juce::jlimit (0.1f, 5.0f, scale);
}

void InteractiveSlider::disableValueOverlay()
{
    overlayEnabled = false;
    overlayAlpha = 0.0f;
    repaint();
}

void InteractiveSlider::setCaptionLabel (juce::Label* label)
{
    if (label != nullptr)
    {
        // Attaching records the label's current text as the name to restore and turns the overlay
        // off; detaching later does not turn it back on.
        captionLabel = label;
        captionFadeMs = 50;
        captionText = label->getText();
        overlayEnabled = false;
        return;
    }

    stopTimer();
    restoreCaption();
    captionLabel = nullptr;
    captionState = 0;
    dragging = false;
}

SliderTextFormat InteractiveSlider::textFormat() const
{
    SliderTextFormat format;
    format.minimum = getMinimum();
    format.maximum = getMaximum();
    // A missing property reads as a void var, which converts to false.
    format.integerDisplay = (bool) getProperties()[integerDisplayKey];
    format.percentDisplay = (bool) getProperties()[percentDisplayKey];
    format.suffix = getTextValueSuffix();
    return format;
}

juce::String InteractiveSlider::getTextFromValue (double value)
{
    if (textFromValueFunction != nullptr)
        return textFromValueFunction (value);

    return sliderTextFromValue (value, textFormat());
}

double InteractiveSlider::getValueFromText (const juce::String& text)
{
    return sliderValueFromText (text, getValue(), textFormat());
}

void InteractiveSlider::applyDragSensitivity (const juce::MouseEvent& event)
{
    // Sensitivity is chosen again on every press and drag step, so pressing Shift mid-drag
    // switches at once: 4000 px for the full range instead of 500, at scale 1.
    const auto distance = event.mods.isShiftDown() ? fineDistance : dragDistance;
    setMouseDragSensitivity (juce::roundToInt ((float) distance * dragScale));
}

juce::String InteractiveSlider::currentValueText()
{
    return getTextFromValue (getValue());
}

void InteractiveSlider::showCaptionText (const juce::String& text)
{
    if (captionLabel != nullptr)
        captionLabel->setText (text, juce::dontSendNotification);
}

void InteractiveSlider::restoreCaption()
{
    if (captionLabel == nullptr)
        return;

    captionLabel->setText (captionText, juce::dontSendNotification);
    captionLabel->setAlpha (1.0f);
}

void InteractiveSlider::mouseDown (const juce::MouseEvent& event)
{
    if (isEnabled())
    {
        applyDragSensitivity (event);
        dragging = true;
        stopTimer();

        if (captionLabel != nullptr)
        {
            // State 1 fades the name out from full alpha, restarting even if an earlier caption
            // fade was partway through.
            captionState = 1;
            captionStartMs = fadeClockMs();
            restoreCaption();
            startTimer (captionTickMs);
        }
        else
        {
            overlayFading = false;
            overlayAlpha = 1.0f;
            repaint();
        }
    }

    juce::Slider::mouseDown (event);
}

void InteractiveSlider::mouseDrag (const juce::MouseEvent& event)
{
    if (isEnabled())
        applyDragSensitivity (event);

    juce::Slider::mouseDrag (event);

    // The value text is refreshed on each drag step only once it is in (states 2 and 3); during
    // state 1 the name is still fading out.
    if (captionLabel != nullptr && dragging && (captionState == 2 || captionState == 3))
        showCaptionText (currentValueText());
}

void InteractiveSlider::mouseUp (const juce::MouseEvent& event)
{
    juce::Slider::mouseUp (event);

    if (! isEnabled())
        return;

    dragging = false;

    if (captionLabel != nullptr)
    {
        showCaptionText (currentValueText());

        // In state 3 the timer stopped while the mouse was held, and restarting it lets the hold
        // run out. A release during state 1 or 2 lets the running fade reach state 3 by itself.
        if (captionState == 3)
        {
            // The hold counts from the release.
            captionStartMs = fadeClockMs();
            startTimer (captionTickMs);
        }

        return;
    }

    stopTimer();
    overlayFading = false;
    // On the overlay path, the first tick after overlayHoldMs only starts the fade.
    startTimer (overlayHoldMs);
}

void InteractiveSlider::enablementChanged()
{
    juce::Slider::enablementChanged();

    if (isEnabled())
        return;

    // Disabling ends any entry, caption fade and overlay at once and puts the caption name back.
    cancelInlineEdit();
    stopTimer();
    overlayFading = false;
    dragging = false;
    captionState = 0;
    restoreCaption();
    overlayAlpha = 0.0f;
    repaint();
}

juce::Rectangle<int> InteractiveSlider::valueArea() const
{
    if (! isRotaryStyle (getSliderStyle()))
        return getLocalBounds();

    const auto side = juce::jmin (getWidth(), getHeight());
    // For example, a 120×80 rotary slider gives an 80 px square at x = 20.
    return { (getWidth() - side) / 2, 0, side, side };
}

void InteractiveSlider::paint (juce::Graphics& g)
{
    juce::Slider::paint (g);

    if (! overlayEnabled || editorShowing || overlayAlpha <= 0.0f)
        return;

    const auto colour = findColour (juce::Slider::textBoxTextColourId);
    // overlayAlpha scales the colour's own alpha: a colour alpha of 200 with overlayAlpha 0.5
    // draws at 100.
    const auto alpha = juce::jmin (255, juce::roundToInt ((float) colour.getAlpha() * overlayAlpha));
    g.setColour (colour.withAlpha ((juce::uint8) alpha));
    g.setFont (getOverlayFont());

    auto text = currentValueText();
    if (text == "-0.00")
        text = "0.00";

    g.drawText (text, valueArea(), juce::Justification::centred, false);
}

void InteractiveSlider::timerCallback()
{
    if (captionLabel != nullptr && captionState != 0)
        captionTick();
    else
        overlayTick();
}

void InteractiveSlider::overlayTick()
{
    const auto now = fadeClockMs();

    // This tick ends the hold. It records the fade start and switches to the faster fade tick
    // without changing the alpha.
    if (! overlayFading)
    {
        overlayFading = true;
        fadeStartMs = now;
        startTimer (overlayFadeTickMs);
        return;
    }

    const auto elapsed = fadeElapsedMs (fadeStartMs, now);
    overlayAlpha = (float) juce::jlimit (0.0, 1.0, 1.0 - elapsed / overlayFadeMs);
    repaint();

    if (elapsed >= overlayFadeMs)
    {
        stopTimer();
        overlayAlpha = 0.0f;
        repaint();
    }
}

void InteractiveSlider::captionTick()
{
    const auto now = fadeClockMs();
    const auto elapsed = fadeElapsedMs (captionStartMs, now);
    // s is the eased progress of the current state's fade. Each state resets captionStartMs, so
    // its fade starts again from 0.
    const auto progress = smoothFadeProgress (captionStartMs, now, captionFadeMs);
    const auto s = progress.eased;

    switch (captionState)
    {
        case 1:
            captionLabel->setAlpha (1.0f - s);
            if (s >= 1.0f)
            {
                showCaptionText (currentValueText());
                captionState = 2;
                captionStartMs = now;
            }
            break;

        case 2:
            showCaptionText (currentValueText());
            captionLabel->setAlpha (s);
            if (s >= 1.0f)
            {
                captionLabel->setAlpha (1.0f);
                captionState = 3;
                captionStartMs = now;
                // If the mouse is still held, the timer stops and mouseUp restarts it; otherwise
                // the hold begins at once.
                if (dragging)
                    stopTimer();
            }
            break;

        case 3:
            showCaptionText (currentValueText());
            // The hold lasts overlayHoldMs, counted from entering state 3 or from the release. A
            // drag still in progress keeps the value shown.
            if (! dragging && elapsed >= overlayHoldMs)
            {
                captionState = 4;
                captionStartMs = now;
            }
            break;

        case 4:
            captionLabel->setAlpha (1.0f - s);
            if (s >= 1.0f)
            {
                // The name comes back at zero alpha, and state 5 fades it in.
                showCaptionText (captionText);
                captionState = 5;
                captionStartMs = now;
            }
            break;

        case 5:
            captionLabel->setAlpha (s);
            if (s >= 1.0f)
            {
                captionLabel->setAlpha (1.0f);
                captionState = 0;
                stopTimer();
            }
            break;

        default:
            break;
    }
}
} // namespace zel
