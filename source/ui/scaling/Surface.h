#pragma once

#include "ui/scaling/ScaleAppearance.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace qunRescale
{
/** Holds the wrapped content and shows it scaled to 75, 100, 150 or 200 percent of its own size.

    It asks its owner for a new outer size, confirms the size once the host has granted it (seen on
    two ticks in a row) or gives up after 1500 ms, shrinks once when the display no longer holds the
    size, keeps the user's choice in the per-user settings file, and hosts the resize button and the
    size menu. Message thread only. */
class Surface : public juce::Component, public juce::Timer, private juce::ComponentListener
{
public:
    static constexpr std::array<int, 4> scaleTable { 75, 100, 150, 200 };

    /** A call-out box without frame or border, so the menu paints all that is seen. */
    struct MenuLook : juce::LookAndFeel_V4
    {
        void drawCallOutBoxBackground (juce::CallOutBox&, juce::Graphics&, const juce::Path&, juce::Image&) override {}
        int getCallOutBoxBorderSize (const juce::CallOutBox&) override { return 0; }
    };

    class ResizeButton;
    class Row;
    class Menu;
    class MenuBox;

    Surface (std::unique_ptr<juce::Component> contentToOwn, const juce::String& productName, const juce::Font& font,
             std::function<void (int, int)> sizeRequest);
    ~Surface() override;

    /** Asks for the largest size not above percent (100 for a value outside the table) that fits
        the display, 75 when none does; persist saves it once it has taken effect. */
    void setScale (int percent, bool persist);
    bool fitsOnScreen (int percent);
    /** The table size the wrapper is shown at, or 0. */
    int detectPercent();

    /** The settings file's options; the file itself lies in the per-user Quenor folder. */
    static juce::PropertiesFile::Options scaleSettingsOptions (const juce::String& settingsName);
    /** Rescale-<product>.settings in the per-user Quenor folder; empty without a usable folder. */
    static juce::File scaleSettingsFile (const juce::String& productName);

    void openMenu();
    void closeMenu();
    void dismissMenu();
    void positionMenu();
    void fadeMenuTo (float alpha);

    void resized() override;
    void timerCallback() override;

    juce::Component* getContent() const noexcept { return content.get(); }
    ResizeButton& getResizeButton() noexcept;
    MenuBox* getMenuBox() const noexcept;
    Menu* getMenu() const noexcept { return menu.get(); }
    /** 0 closed, 1 fading in, 2 open, 3 fading out. */
    int getMenuState() const noexcept { return menuState; }
    int getSavedPercent() const noexcept { return savedPercent; }
    int getCurrentPercent() const noexcept { return currentPercent; }
    int getPendingPercent() const noexcept { return pendingPercent; }

private:
    void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;
    void applyLayout();
    int bottomLimit() const;
    void requestSize (int percent);
    void savePercent (int percent);

    MenuLook menuLook;
    std::unique_ptr<juce::Component> content;
    juce::String settingsName;
    juce::Font menuFont;
    std::function<void (int, int)> onSizeRequest;
    std::unique_ptr<ResizeButton> resizeButton;
    int menuState = 0;
    float fadeFrom = 0.0f, fadeTo = 0.0f;
    double fadeStartMs = 0.0;
    std::unique_ptr<Menu> menu;
    std::unique_ptr<MenuBox> menuBox;
    juce::Component::SafePointer<juce::CallOutBox> menuBoxRef;
    int savedPercent = 100;
    int currentPercent = 0;
    int pendingPercent = 0;
    int lastContentWidth = 0, lastContentHeight = 0;
    bool persistPending = false;
    bool confirmSeen = false;
    bool autoShrunk = false;
    juce::uint32 requestTimeMs = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Surface)
};

/** The 28 x 28 expand icon over the content's bottom-right corner that opens and closes the menu. */
class Surface::ResizeButton : public juce::Button, public juce::Timer
{
public:
    ResizeButton();

    void setMenuOpen (bool isOpen);
    bool isMenuOpen() const noexcept { return menuOpen; }
    /** The hover amount now, 0..1. */
    float getHoverValue();

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void timerCallback() override;

    AppearanceProvider* appearance = nullptr;

private:
    void advanceHover();
    void updateHover();

    juce::Path icon;
    bool pressedInside = false;
    bool menuOpen = false;
    float hoverValue = 0.0f, hoverFrom = 0.0f, hoverTarget = 0.0f;
    double hoverStartMs = 0.0;
};

/** One size in the menu: its percentage, an accent bar when it is the size in effect. */
class Surface::Row : public juce::Button, public juce::Timer
{
public:
    Row (int percentToShow, bool current, bool top, bool bottom, const juce::Font& fontToUse);

    int getPercent() const noexcept { return percent; }
    void setCurrent (bool current);
    bool isCurrentSize() const noexcept { return isCurrent; }
    float getHover() const noexcept { return hover; }

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void timerCallback() override;

private:
    void startHoverTo (float target);

    int percent;
    bool isCurrent, roundTop, roundBottom;
    juce::Font font;
    float hover = 0.0f, hoverFrom = 0.0f, hoverTo = 0.0f;
    juce::uint32 hoverStartMs = 0;
};

/** The rows' holder, painting the menu's dark rounded card. */
class Surface::Menu : public juce::Component
{
public:
    void paint (juce::Graphics& g) override;

    std::vector<std::unique_ptr<Row>> rows;
};

/** The frameless call-out around the menu. Constructed directly inside the content, so it stays
    open until the user closes it (the framework's asynchronous launch closes itself whenever the
    process is not in the foreground). */
class Surface::MenuBox : public juce::CallOutBox
{
public:
    MenuBox (Surface& ownerSurface, juce::Component& menuToShow, juce::Rectangle<int> pointTo, juce::Component* parent);

    void inputAttemptWhenModal() override;
    bool keyPressed (const juce::KeyPress& key) override;

    Surface& owner;
};
} // namespace qunRescale
