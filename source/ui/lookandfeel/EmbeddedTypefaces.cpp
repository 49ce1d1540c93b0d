#include "ui/lookandfeel/EmbeddedTypefaces.h"

#include "ui/lookandfeel/FallbackTypeface.h"

#include <BinaryData.h>

#include <juce_events/juce_events.h>

#include <array>
#include <utility>

namespace zel
{
namespace
{
enum class Cut
{
    medium,
    bold,
    light,
    jostBlack,
    count
};

/** Owns the typefaces so that they go before JUCE does, not at static destruction. */
class EmbeddedTypefaceHolder : public juce::DeletedAtShutdown
{
public:
    EmbeddedTypefaceHolder() = default;

    ~EmbeddedTypefaceHolder() override { clearSingletonInstance(); }

    juce::Typeface::Ptr get (Cut cut)
    {
        const auto index = (size_t) cut;
        const juce::ScopedLock lock (mutex);

        if (! made[index])
        {
            made[index] = true;
            const auto data = dataFor (cut);
            auto typeface = juce::Typeface::createSystemTypefaceFor (data.first, data.second);

            // Font data FreeType could not parse gives a typeface without a name and without glyphs.
            if (typeface != nullptr && typeface->getName().isNotEmpty())
                typefaces[index] = std::move (typeface);
        }

        return typefaces[index];
    }

    /** The cut with glyphs it lacks taken from system fonts; null when the cut is. */
    juce::Typeface::Ptr getWithFallback (Cut cut)
    {
        const auto index = (size_t) cut;
        auto typeface = get (cut);
        const juce::ScopedLock lock (mutex);

        if (withFallback[index] == nullptr && typeface != nullptr)
        {
            const auto data = dataFor (cut);
            withFallback[index] = new FallbackTypeface (typeface, data.first, data.second);
        }

        return withFallback[index];
    }

    JUCE_DECLARE_SINGLETON (EmbeddedTypefaceHolder, false)

private:
    static std::pair<const void*, size_t> dataFor (Cut cut)
    {
        switch (cut)
        {
            case Cut::bold:
                return { BinaryData::MontserratBold_ttf, (size_t) BinaryData::MontserratBold_ttfSize };
            case Cut::light:
                return { BinaryData::MontserratLight_ttf, (size_t) BinaryData::MontserratLight_ttfSize };
            case Cut::jostBlack:
                return { BinaryData::JostBlack_ttf, (size_t) BinaryData::JostBlack_ttfSize };
            case Cut::medium:
            case Cut::count:
                break;
        }

        return { BinaryData::MontserratMedium_ttf, (size_t) BinaryData::MontserratMedium_ttfSize };
    }

    juce::CriticalSection mutex;
    std::array<juce::Typeface::Ptr, (size_t) Cut::count> typefaces;
    std::array<juce::Typeface::Ptr, (size_t) Cut::count> withFallback;
    std::array<bool, (size_t) Cut::count> made {};

    JUCE_DECLARE_NON_COPYABLE (EmbeddedTypefaceHolder)
};

JUCE_IMPLEMENT_SINGLETON (EmbeddedTypefaceHolder)

juce::Typeface::Ptr typefaceFor (Cut cut)
{
    return EmbeddedTypefaceHolder::getInstance()->get (cut);
}

juce::Typeface::Ptr typefaceWithFallbackFor (Cut cut)
{
    return EmbeddedTypefaceHolder::getInstance()->getWithFallback (cut);
}

juce::Font makeFont (const juce::Typeface::Ptr& typeface, const juce::String& family, int styleFlags, float height)
{
    // Any style change after construction would drop the typeface, so the typeface's own style is the
    // font's style; the family and flags only serve when the typeface is missing.
    if (typeface == nullptr)
        return juce::Font (family, height, styleFlags);

    return juce::Font (typeface).withHeight (height);
}
} // namespace

juce::Typeface::Ptr montserratMediumTypeface()
{
    return typefaceFor (Cut::medium);
}

juce::Typeface::Ptr montserratBoldTypeface()
{
    return typefaceFor (Cut::bold);
}

juce::Typeface::Ptr montserratLightTypeface()
{
    return typefaceFor (Cut::light);
}

juce::Typeface::Ptr jostBlackTypeface()
{
    return typefaceFor (Cut::jostBlack);
}

const juce::String& montserratFamilyName()
{
    static const juce::String name ("Montserrat");
    return name;
}

const juce::String& montserratLightFamilyName()
{
    static const juce::String name ("Montserrat Light");
    return name;
}

const juce::String& jostFamilyName()
{
    static const juce::String name ("Jost");
    return name;
}

void loadEmbeddedTypefaces()
{
    montserratMediumTypeface();
    montserratLightTypeface();
    montserratBoldTypeface();
    jostBlackTypeface();
}

juce::Typeface::Ptr typefaceForName (const juce::Font& font)
{
    const auto name = font.getTypefaceName();

    if (name.containsIgnoreCase ("montserrat"))
    {
        // The Light file names itself "Montserrat" with the style "Light", so the style counts too.
        if (name.containsIgnoreCase ("light") || font.getTypefaceStyle().containsIgnoreCase ("light"))
            return montserratLightTypeface();

        return font.isBold() ? montserratBoldTypeface() : montserratMediumTypeface();
    }

    if (name.containsIgnoreCase ("jost"))
        return jostBlackTypeface();

    return montserratMediumTypeface();
}

juce::Font uiFont (float height)
{
    loadEmbeddedTypefaces();
    return makeFont (montserratMediumTypeface(), montserratFamilyName(), juce::Font::plain, height);
}

// This framework version has no per-font fallback switch: the fallback makers draw in a typeface
// that wraps the cut and takes the characters it lacks from system fonts.
juce::Font uiFontWithFallback (float height)
{
    loadEmbeddedTypefaces();
    return makeFont (typefaceWithFallbackFor (Cut::medium), montserratFamilyName(), juce::Font::plain, height);
}

juce::Font uiFontBold (float height)
{
    loadEmbeddedTypefaces();
    return makeFont (montserratBoldTypeface(), montserratFamilyName(), juce::Font::bold, height);
}

juce::Font uiFontBoldWithFallback (float height)
{
    loadEmbeddedTypefaces();
    return makeFont (typefaceWithFallbackFor (Cut::bold), montserratFamilyName(), juce::Font::bold, height);
}

juce::Font uiFontLight (float height)
{
    loadEmbeddedTypefaces();
    return makeFont (typefaceWithFallbackFor (Cut::light), montserratLightFamilyName(), juce::Font::plain, height);
}

juce::Font uiFontJost (float height)
{
    loadEmbeddedTypefaces();
    return makeFont (jostBlackTypeface(), jostFamilyName(), juce::Font::plain, height);
}
} // namespace zel
