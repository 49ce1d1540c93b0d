/*
 * Shows a scale menu of percentage rows in a call-out box beside the resize button, and paints
 * those rows with their own hover fades. openMenu reuses the existing box when its rows still
 * match the sizes that fit on screen, otherwise rebuilds it; either way it makes the box modal and
 * fades it in. A row click, a click outside the box, or Escape goes through closeMenu, which fades
 * out and leaves the modal state on a later message, while dismissMenu destroys the box at once.
 * menuState ties these together: 0 for none, 1 and 2 treated as open, 3 closing.
 */
#include "ui/scaling/Surface.h"

#include "ui/FadeClock.h"

namespace qunRescale
{
namespace
{
constexpr int menuWidth = 80;
constexpr int rowHeight = 32;
constexpr int menuPadding = 4;
constexpr double fadeMs = 250.0;
} // namespace

void Surface::openMenu()
{
    auto* modal = juce::Component::getCurrentlyModalComponent();

    // Refuses while a scale change is pending, while some other component is modal, or while the
    // menu already counts as open; a menu still fading out (state 3) may be reopened.
    if (pendingPercent != 0 || (modal != nullptr && modal != menuBoxRef.getComponent()) || menuState == 1
        || menuState == 2)
        return;

    std::vector<int> options;
    for (const int size : scaleTable)
        if (fitsOnScreen (size))
            options.push_back (size);

    // When no size fits, 75 is offered anyway; if it does not fit either, its row is disabled
    // below and its click does nothing.
    if (options.empty())
        options.push_back (75);

    // True only when the live menu has the same rows in the same order, e.g. options {75, 100,
    // 125} against rows "75%", "100%", "125%"; the box is then reused and only its flags are
    // refreshed.
    const auto sameRows = [&]
    {
        if (menu == nullptr || menuBox == nullptr || menu->rows.size() != options.size())
            return false;

        for (size_t i = 0; i < options.size(); ++i)
            if (menu->rows[i]->getButtonText() != juce::String (options[i]) + "%")
                return false;

        return true;
    };

    if (! sameRows())
    {
        dismissMenu();

        const int n = (int) options.size();
        menu = std::make_unique<Menu>();
        // Rows plus padding above and below: three options give 3 * 32 + 2 * 4 = 104 px.
        menu->setSize (menuWidth, n * rowHeight + 2 * menuPadding);

        for (int i = 0; i < n; ++i)
        {
            const int p = options[(size_t) i];
            auto row = std::make_unique<Row> (p, p == currentPercent, i == 0, i == n - 1, menuFont);
            row->setBounds (0, i * rowHeight + menuPadding, menuWidth, rowHeight);
            // Holds a SafePointer because the surface may be gone by the time a row is clicked; it
            // checks again after closeMenu before scaling, and a size that no longer fits is
            // ignored.
            row->onClick = [safe = juce::Component::SafePointer<Surface> (this), p]
            {
                if (safe == nullptr || (safe->menuState != 1 && safe->menuState != 2))
                    return;

                safe->closeMenu();

                if (safe != nullptr && safe->fitsOnScreen (p))
                    safe->setScale (p, true);
            };
            menu->addAndMakeVisible (*row);
            menu->rows.push_back (std::move (row));
        }

        // The box is built around the finished menu, whose size was set above; menuBoxRef lets
        // deferred callbacks notice when the box is gone.
        menuBox = std::make_unique<MenuBox> (*this, *menu, resizeButton->getBounds(), content.get());
        menuBoxRef = menuBox.get();
        menuBox->setLookAndFeel (&menuLook);
        menuBox->setArrowSize (0.0f);
        menuBox->addComponentListener (this);
        positionMenu();
        // Starts invisible so the fade below rises from 0.
        menuBox->setAlpha (0.0f);
    }

    // Also runs when the box is reused, because the current size and the screen fit may have
    // changed since it was built.
    for (auto& row : menu->rows)
    {
        row->setCurrent (row->getPercent() == currentPercent);
        row->setEnabled (fitsOnScreen (row->getPercent()));
    }

    menuBox->setInterceptsMouseClicks (true, true);
    menuBox->setVisible (true);

    if (! menuBox->isCurrentlyModal (false))
        menuBox->enterModalState (true, nullptr, false);

    menuState = 1;
    resizeButton->setMenuOpen (true);
    fadeMenuTo (1.0f);
}

void Surface::closeMenu()
{
    if (menuBox == nullptr || menuState == 0 || menuState == 3)
        return;

    // Moving to state 3 at once means a second close, or a row click during the fade-out, does
    // nothing.
    menuState = 3;
    menuBox->setInterceptsMouseClicks (false, false);
    resizeButton->setMenuOpen (false);
    fadeMenuTo (0.0f);

    // Leaving the modal state from inside the box's own input handling would be re-entrant.
    juce::MessageManager::callAsync (
        [safe = juce::Component::SafePointer<Surface> (this)]
        {
            // Skips the exit when the menu was reopened, so the state is no longer 3, or when it
            // was dismissed before this ran.
            if (safe != nullptr && safe->menuState == 3 && safe->menuBoxRef != nullptr)
                safe->menuBoxRef->exitModalState (0);
        });
}

void Surface::fadeMenuTo (float alpha)
{
    if (menuBox == nullptr)
        return;

    // Starts from the present alpha, so a fade reversed midway continues from where it is instead
    // of jumping.
    fadeFrom = menuBox->getAlpha();
    fadeTo = alpha;
    fadeStartMs = zel::fadeClockHiResMs();
    startTimer (16);
}

void Surface::dismissMenu()
{
    if (menuBox != nullptr)
    {
        // The listener and look-and-feel are detached before the box is destroyed.
        menuBox->removeComponentListener (this);
        menuBox->setLookAndFeel (nullptr);
        menuBox->exitModalState (0);
        menuBox->setVisible (false);
    }

    menuBoxRef = nullptr;
    // The box goes before the menu that is its content.
    menuBox.reset();
    menu.reset();
    menuState = 0;
    resizeButton->setMenuOpen (false);
}

void Surface::positionMenu()
{
    if (menuBox == nullptr)
        return;

    const int height = menuBox->getHeight();
    // The box sits 84 px left of the resize button and 8 px above bottomLimit(): a 104 px box with
    // bottomLimit() at 600 gets y = 488.
    const juce::Rectangle<int> bounds (resizeButton->getX() - 84, bottomLimit() - height - 8, menuWidth, height);

    // Setting bounds only on a change avoids a needless move and repaint.
    if (menuBox->getBounds() != bounds)
        menuBox->setBounds (bounds);
}

Surface::Row::Row (int percentToShow, bool current, bool top, bool bottom, const juce::Font& fontToUse)
    : juce::Button (juce::String (percentToShow) + "%")
    , percent (percentToShow)
    , isCurrent (current)
    , roundTop (top)
    , roundBottom (bottom)
    , font (fontToUse)
{
    setWantsKeyboardFocus (false);
}

void Surface::Row::setCurrent (bool current)
{
    isCurrent = current;
    repaint();
}

void Surface::Row::paintButton (juce::Graphics& g, bool, bool)
{
    if (hover > 0.0f)
    {
        // A hover of 0.5 gives alpha 128.
        const auto alpha = hover >= 1.0f ? 255 : juce::roundToInt (hover * 255.0f);
        g.setColour (juce::Colour ((juce::uint8) 0x4c, (juce::uint8) 0x4c, (juce::uint8) 0x4c, (juce::uint8) alpha));
        juce::Path fill;
        // Only the first row rounds its top corners and only the last its bottom ones, matching
        // the 12 px corners of the menu background.
        fill.addRoundedRectangle (0.0f, 0.0f, (float) getWidth(), (float) getHeight(), 12.0f, 12.0f, roundTop, roundTop,
                                  roundBottom, roundBottom);
        g.fillPath (fill);
    }

    if (isCurrent)
    {
        g.setColour (juce::Colour (0xffd366ac));
        // The current-size marker is a 2 x 16 bar 10 px from the left, centred vertically: in a 32
        // px row its top is at 8.
        g.fillRoundedRectangle (10.0f, (float) (getHeight() - 16) * 0.5f, 2.0f, 16.0f, 1.0f);
    }

    g.setColour (juce::Colour (isCurrent ? 0xfff2f0e9 : 0xffa0a0a0));
    g.setFont (font);
    g.drawText (getButtonText(), getLocalBounds(), juce::Justification::centred, false);
}

void Surface::Row::startHoverTo (float target)
{
    hoverFrom = hover;
    hoverTo = target;
    hoverStartMs = zel::fadeClockMs();
    startTimer (16);
}

void Surface::Row::mouseEnter (const juce::MouseEvent& e)
{
    juce::Button::mouseEnter (e);
    startHoverTo (1.0f);
}

void Surface::Row::mouseExit (const juce::MouseEvent& e)
{
    juce::Button::mouseExit (e);
    startHoverTo (0.0f);
}

void Surface::Row::timerCallback()
{
    // Elapsed time over 250 ms, capped at 1 and floored at 0: 125 ms into a fade from 0 to 1 gives
    // a hover of 0.5.
    const auto t = (float) juce::jmin (zel::fadeElapsedMs (hoverStartMs, zel::fadeClockMs()) / fadeMs, 1.0);
    hover = hoverFrom + (hoverTo - hoverFrom) * juce::jmax (0.0f, t);
    repaint();

    if (t >= 1.0f)
        stopTimer();
}

void Surface::Menu::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xff383838));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 12.0f);
}

Surface::MenuBox::MenuBox (Surface& ownerSurface, juce::Component& menuToShow, juce::Rectangle<int> pointTo,
                           juce::Component* parent)
    : juce::CallOutBox (menuToShow, pointTo, parent)
    , owner (ownerSurface)
{
}

void Surface::MenuBox::inputAttemptWhenModal()
{
    // A click anywhere outside the box while it is modal closes the menu.
    owner.closeMenu();
}

bool Surface::MenuBox::keyPressed (const juce::KeyPress& key)
{
    // Escape closes the menu and is consumed; any other key returns false so it can be handled
    // elsewhere.
    if (key.isKeyCode (juce::KeyPress::escapeKey))
    {
        owner.closeMenu();
        return true;
    }

    return false;
}
} // namespace qunRescale
