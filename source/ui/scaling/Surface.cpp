/*
 * Scales the owned content to a table percentage and negotiates the outer size with the host.
 * setScale picks the largest fitting size and asks the owner for it through onSizeRequest. A 200
 * ms timer reads back the granted size with detectPercent. It confirms the size on two matching
 * ticks and saves it if asked. After 1500 ms without a match it gives up and re-requests the last
 * known size. The same timer drives the menu fade, closes a menu that is no longer modal and
 * shrinks once when the display stops holding the size. Content resizes restart the request.
 */
#include "ui/scaling/Surface.h"

#include "ui/FadeClock.h"
#include "ui/PerUserFiles.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace qunRescale
{
namespace
{
constexpr int housekeepingMs = 200;
constexpr juce::uint32 giveUpAfterMs = 1500;

bool isTableSize (int percent)
{
    return std::find (Surface::scaleTable.begin(), Surface::scaleTable.end(), percent) != Surface::scaleTable.end();
}
} // namespace

Surface::Surface (std::unique_ptr<juce::Component> contentToOwn, const juce::String& productName,
                  const juce::Font& font, std::function<void (int, int)> sizeRequest)
    : content (std::move (contentToOwn))
    , settingsName ("Rescale-" + productName)
    , menuFont (font)
    , onSizeRequest (std::move (sizeRequest))
    , resizeButton (std::make_unique<ResizeButton>())
{
    // The content is dereferenced everywhere without a check.
    jassert (content != nullptr);

    content->setVisible (true);
    addChildComponent (content.get());
    // The content's unscaled size is the base for every percentage, so it stays at the origin.
    content->setBounds (0, 0, content->getWidth(), content->getHeight());
    lastContentWidth = content->getWidth();
    lastContentHeight = content->getHeight();
    // Listening lets a change in the content's own size re-run setScale and the layout.
    content->addComponentListener (this);

    // Null when the content does not implement AppearanceProvider; the button colour and
    // bottomLimit then use their defaults.
    resizeButton->appearance = dynamic_cast<AppearanceProvider*> (content.get());
    addAndMakeVisible (*resizeButton);
    resizeButton->setWantsKeyboardFocus (false);
    resizeButton->setMouseClickGrabsKeyboardFocus (false);
    resizeButton->onClick = [this]
    {
        // A click while fading in or open closes the menu; when closed or fading out it opens it.
        if (menuState == 1 || menuState == 2)
            closeMenu();
        else
            openMenu();
    };
    resizeButton->setTooltip ("Interface size");

    // Read only: the file is written when a size chosen in the menu has taken effect.
    const auto file = scaleSettingsFile (productName);
    // An empty File means there is no usable folder, and savedPercent keeps its default of 100.
    if (file != juce::File())
    {
        juce::PropertiesFile settings (file, scaleSettingsOptions (settingsName));
        const int stored = settings.getIntValue ("percent", 0);
        // A missing key reads as 0, which, like any value outside the table, becomes 100.
        savedPercent = isTableSize (stored) ? stored : 100;
    }

    startTimer (housekeepingMs);
}

Surface::~Surface()
{
    stopTimer();
    dismissMenu();
    content->removeComponentListener (this);
}

juce::PropertiesFile::Options Surface::scaleSettingsOptions (const juce::String& name)
{
    juce::PropertiesFile::Options options;
    options.applicationName = name;
    options.filenameSuffix = "settings";
    options.folderName = "Quenor";
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}

juce::File Surface::scaleSettingsFile (const juce::String& productName)
{
    return zel::perUserSettingsFile (scaleSettingsOptions ("Rescale-" + productName));
}

Surface::ResizeButton& Surface::getResizeButton() noexcept
{
    return *resizeButton;
}

Surface::MenuBox* Surface::getMenuBox() const noexcept
{
    // Reports no box once the safe pointer to the call-out box has gone null.
    return menuBoxRef != nullptr ? menuBox.get() : nullptr;
}

int Surface::bottomLimit() const
{
    if (resizeButton->appearance != nullptr)
    {
        const int limit = resizeButton->appearance->getAppearance().bottomLimit;
        // A limit of 0 or less, or one below the content's bottom, is ignored in favour of the
        // content height.
        if (limit > 0 && limit <= content->getHeight())
            return limit;
    }

    return content->getHeight();
}

void Surface::applyLayout()
{
    const int contentWidth = content->getWidth(), contentHeight = content->getHeight();

    // Zero-size content is skipped so the ratios below never divide by zero.
    if (contentWidth <= 0 || contentHeight <= 0)
        return;

    // The smaller ratio keeps all of the content inside; e.g. a 900 x 600 surface over 600 x 400
    // content gives 1.5.
    const auto s = juce::jmin ((float) getHeight() / (float) contentHeight, (float) getWidth() / (float) contentWidth);
    const auto transform = juce::AffineTransform::scale (s);

    // A plug-in editor takes its scale as its host scale: JUCE expects an editor's transform to be
    // the one its host set, and checks it on every resize.
    if (auto* editor = dynamic_cast<juce::AudioProcessorEditor*> (content.get()))
        editor->setScaleFactor (s);
    else
        content->setTransform (transform);

    resizeButton->setTransform (transform);
    // Placed in content coordinates and transformed with the content, so the button stays 8 px
    // from the right edge and 6 px above the bottom limit at any scale.
    resizeButton->setBounds (contentWidth - 36, bottomLimit() - 34, 28, 28);
}

void Surface::resized()
{
    applyLayout();
}

bool Surface::fitsOnScreen (int percent)
{
    // When the position on screen is unknown, every size counts as fitting.
    if (! isShowing() || getPeer() == nullptr)
        return true;

    const auto screenBounds = getScreenBounds();
    if (screenBounds.isEmpty())
        return true;

    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (screenBounds);
    if (display == nullptr)
        return true;

    // k is screen pixels per local pixel; e.g. 1200 screen px for a 600 px wide surface gives k =
    // 2.
    const double k = getWidth() < 1 ? 1.0 : (double) screenBounds.getWidth() / (double) getWidth();
    const double availableW = juce::jmax (0, display->userArea.getWidth() - 32);
    const double availableH = juce::jmax (0, display->userArea.getHeight() - 72);

    // Example: with 800 px wide content and k = 1, 150 % needs an available width of at least 1200
    // px (user area less 32) and the matching height against the user area less 72.
    return availableW * 100.0 >= (double) (percent * content->getWidth()) * k
        && availableH * 100.0 >= (double) (percent * content->getHeight()) * k;
}

void Surface::requestSize (int percent)
{
    // Integer division rounds down; 150 % of 333 asks for 499.
    if (onSizeRequest != nullptr)
        onSizeRequest (percent * content->getWidth() / 100, percent * content->getHeight() / 100);
}

void Surface::setScale (int percent, bool persist)
{
    const int wanted = isTableSize (percent) ? percent : 100;
    int result = 75;

    // Scanning the ascending table keeps the last size that is both not above wanted and fits.
    // Example: with wanted 200, where 150 fits and 200 does not, the result is 150. The result
    // stays 75 when nothing fits.
    for (const int size : scaleTable)
        if (size <= wanted && fitsOnScreen (size))
            result = size;

    pendingPercent = result;
    persistPending = persist;
    // A new request needs two fresh matching ticks before it is confirmed.
    confirmSeen = false;
    requestTimeMs = zel::fadeClockMs();
    requestSize (result);
}

int Surface::detectPercent()
{
    auto* wrapper = getParentComponent();
    auto* hostSide = wrapper != nullptr ? wrapper->getParentComponent() : nullptr;

    if (hostSide == nullptr || getPeer() == nullptr)
        return 0;

    int a = wrapper->getWidth(), b = wrapper->getHeight();

    // Undo whatever transform the host side puts on the wrapper.
    if (dynamic_cast<juce::AudioProcessorEditor*> (wrapper) != nullptr)
    {
        const auto area = wrapper->getLocalArea (hostSide, hostSide->getLocalBounds());
        a = area.getWidth();
        b = area.getHeight();
    }

    for (const int p : scaleTable)
    {
        const int w = content->getWidth() * p / 100;
        const int h = p * content->getHeight() / 100;

        // Both the measured size (within 1 px) and the wrapper's own size must match the table
        // entry exactly.
        if (std::abs (a - w) <= 1 && std::abs (b - h) <= 1 && wrapper->getWidth() == w && wrapper->getHeight() == h)
            return p;
    }

    return 0;
}

void Surface::savePercent (int percent)
{
    const auto options = scaleSettingsOptions (settingsName);
    const auto file = zel::perUserSettingsFile (options);
    if (file == juce::File())
        return;

    juce::PropertiesFile settings (file, options);
    settings.setValue ("percent", percent);
    settings.saveIfNeeded();
}

void Surface::timerCallback()
{
    if (menuBox != nullptr && ! isShowing())
    {
        dismissMenu();
        // Sets the timer back to the 200 ms housekeeping rate.
        startTimer (housekeepingMs);
    }

    if (menuBox != nullptr && (menuState == 1 || menuState == 3))
    {
        // The fade runs over 250 ms from fadeFrom to fadeTo.
        const auto t = juce::jlimit (0.0, 1.0, (zel::fadeClockHiResMs() - fadeStartMs) / 250.0);
        menuBox->setAlpha (fadeFrom + (fadeTo - fadeFrom) * (float) t);

        if (t >= 1.0)
        {
            if (menuState == 3)
                dismissMenu();
            else
                menuState = 2;

            startTimer (housekeepingMs);
        }
    }

    // An open menu that has stopped being modal is closed through the normal path so that all
    // state is reset.
    if (menuBox != nullptr && menuState == 2 && ! menuBox->isCurrentlyModal (false))
        closeMenu();

    if (! isShowing() || getPeer() == nullptr)
        return;

    const int a = detectPercent();

    if (pendingPercent != 0 && a == pendingPercent)
    {
        // The first matching tick only arms confirmSeen; the next one commits, so at least one
        // further tick passes.
        if (! confirmSeen)
        {
            confirmSeen = true;
            return;
        }

        currentPercent = a;
        pendingPercent = 0;

        // Only sizes requested with persist set are saved; automatic shrinks are not.
        if (persistPending)
        {
            savedPercent = a;
            savePercent (a);
        }

        persistPending = false;
    }
    else if (pendingPercent != 0)
    {
        confirmSeen = false;

        // A mismatch keeps waiting until 1500 ms after the request.
        if (zel::fadeClockMs() - requestTimeMs < giveUpAfterMs)
            return;

        pendingPercent = 0;
        persistPending = false;

        if (a != 0)
            currentPercent = a;

        // After giving up, the last known size is requested again so that editor and host agree.
        if (currentPercent != 0)
            requestSize (currentPercent);
    }
    else if (a != 0)
    {
        currentPercent = a;
    }

    // autoShrunk allows one shrink until the size fits again; 75 is never shrunk.
    if (currentPercent > 75 && ! autoShrunk && ! fitsOnScreen (currentPercent))
    {
        autoShrunk = true;
        closeMenu();
        setScale (currentPercent, false);
        return;
    }

    if (currentPercent != 0 && fitsOnScreen (currentPercent))
        autoShrunk = false;
}

void Surface::componentMovedOrResized (juce::Component& component, bool, bool)
{
    if (menuBox != nullptr && &component == menuBox.get())
    {
        positionMenu();
        return;
    }

    // Only a real change in the content's size matters; other components and unchanged sizes are
    // ignored.
    if (&component != content.get()
        || (content->getWidth() == lastContentWidth && content->getHeight() == lastContentHeight))
        return;

    lastContentWidth = content->getWidth();
    lastContentHeight = content->getHeight();
    dismissMenu();
    startTimer (housekeepingMs);

    // A pending user choice that is still to be saved survives the content resize; otherwise the
    // saved percent is requested again.
    const bool keepChoice = persistPending && pendingPercent != 0;
    setScale (keepChoice ? pendingPercent : savedPercent, persistPending);
    applyLayout();
}
} // namespace qunRescale
