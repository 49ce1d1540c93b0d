/*
 * Wraps an embedded typeface so that characters it lacks are drawn from system fonts. The
 * constructor reads the embedded font data once with FreeType to learn its Unicode characters, its
 * em-to-height ratio and its weight. For a missing character, sourceOf finds a system face and
 * remembers the result. It searches the faces already borrowed first, then asks fontconfig for a
 * sans-serif outline font of similar weight and opens it with FreeType. Borrowed glyph numbers
 * carry their face number above bit 21, so the outline and edge-table methods can route each glyph
 * to its face. Faces load glyph outlines and advances lazily and cache them. The lock guards the
 * shared maps and faces.
 */
#include "ui/lookandfeel/FallbackTypeface.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>

namespace zel
{
namespace
{
// A borrowed glyph's number is its character with the face's source number above it; the
// embedded typeface numbers its glyphs by character (below 0x110000), so its numbers pass unchanged.
constexpr int sourceShift = 21;
// The mask keeps the low 21 bits. For example, character c from face 2 gets glyph number (2 << 21)
// | c = 4194304 + c, and masking gives c back.
constexpr int characterMask = (1 << sourceShift) - 1;
// This gives 1023 faces at most, so source << 21 stays below bit 31 and glyph numbers stay
// positive.
constexpr int maxSources = (1 << (31 - sourceShift)) - 1;

bool isControl (juce::juce_wchar c) noexcept
{
    // C0 and C1 control characters are never looked up in system fonts; they stay with the
    // embedded typeface.
    return c < 0x20 || (c >= 0x7f && c < 0xa0);
}

/** A juce::Path from a glyph outline in font units, scaled and turned y-down as JUCE's glyphs are. */
juce::Path pathOf (FT_Outline& outline, float scale)
{
    // FreeType passes this sink through its user pointer. open records whether a contour is in
    // progress, so that each move_to can close the previous one.
    struct Sink
    {
        juce::Path path;
        float scale;
        bool open = false;

        // FreeType outlines point y up, so y is negated to match JUCE's y-down glyphs.
        juce::Point<float> at (const FT_Vector* v) const { return { (float) v->x * scale, (float) -v->y * scale }; }
    } sink { {}, scale };

    // Zero shift and delta pass the points on in unchanged font units, and scale then converts
    // them.
    FT_Outline_Funcs funcs {};
    funcs.move_to = [] (const FT_Vector* to, void* user)
    {
        auto& s = *static_cast<Sink*> (user);
        if (s.open)
            s.path.closeSubPath();
        s.path.startNewSubPath (s.at (to));
        s.open = true;
        return 0;
    };
    funcs.line_to = [] (const FT_Vector* to, void* user)
    {
        auto& s = *static_cast<Sink*> (user);
        s.path.lineTo (s.at (to));
        return 0;
    };
    funcs.conic_to = [] (const FT_Vector* control, const FT_Vector* to, void* user)
    {
        auto& s = *static_cast<Sink*> (user);
        s.path.quadraticTo (s.at (control), s.at (to));
        return 0;
    };
    funcs.cubic_to = [] (const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user)
    {
        auto& s = *static_cast<Sink*> (user);
        s.path.cubicTo (s.at (c1), s.at (c2), s.at (to));
        return 0;
    };

    // A decomposition error yields an empty path rather than a partial one.
    if (FT_Outline_Decompose (&outline, &funcs, &sink) != 0)
        return {};

    if (sink.open)
        sink.path.closeSubPath();

    return sink.path;
}

/** The system's fontconfig configuration, loaded for the lookups when the first one comes and
    released when the framework shuts down. The process's default configuration belongs to the host:
    it is neither changed nor relied on. */
class SystemFontConfig : public juce::DeletedAtShutdown
{
public:
    SystemFontConfig() = default;

    ~SystemFontConfig() override
    {
        if (config != nullptr)
            FcConfigDestroy (config);

        clearSingletonInstance();
    }

    /** Null when the configuration could not be loaded. */
    FcConfig* get() const noexcept { return config; }

    JUCE_DECLARE_SINGLETON (SystemFontConfig, false)

private:
    // A null configuration makes every lookup return an empty path, so no fallback face is ever
    // borrowed.
    FcConfig* const config = FcInitLoadConfigAndFonts();

    JUCE_DECLARE_NON_COPYABLE (SystemFontConfig)
};

JUCE_IMPLEMENT_SINGLETON (SystemFontConfig)

struct FontFile
{
    juce::String path;
    int index = 0;
};

/** The font fontconfig prefers for the character in a sans-serif family of about the given weight,
    among the outline fonts that have it; an empty path when none has it. */
FontFile systemFontFor (juce::juce_wchar character, int weight)
{
    FontFile result;
    auto* config = SystemFontConfig::getInstance()->get();
    // Without a configuration no pattern is made, and the empty result means the character is not
    // borrowed.
    auto* pattern = config != nullptr ? FcPatternCreate() : nullptr;
    if (pattern == nullptr)
        return result;

    auto* wanted = FcCharSetCreate();
    FcCharSetAddChar (wanted, (FcChar32) character);
    FcPatternAddCharSet (pattern, FC_CHARSET, wanted);
    FcCharSetDestroy (wanted);
    FcPatternAddString (pattern, FC_FAMILY, reinterpret_cast<const FcChar8*> ("sans-serif"));
    FcPatternAddInteger (pattern, FC_WEIGHT, weight);
    FcPatternAddInteger (pattern, FC_SLANT, FC_SLANT_ROMAN);
    FcPatternAddBool (pattern, FC_OUTLINE, FcTrue);
    // The configuration rules and then the defaults are applied to the pattern before sorting, as
    // fontconfig expects for matching.
    FcConfigSubstitute (config, pattern, FcMatchPattern);
    FcDefaultSubstitute (pattern);

    FcResult outcome = FcResultNoMatch;
    // The sorted list is walked in preference order. The first font whose own charset holds the
    // character, that is an outline font and that has a file wins, and the loop stops once a path
    // is set.
    if (auto* sorted = FcFontSort (config, pattern, FcTrue, nullptr, &outcome))
    {
        for (int i = 0; i < sorted->nfont && result.path.isEmpty(); ++i)
        {
            auto* font = sorted->fonts[i];
            FcCharSet* has = nullptr;
            FcBool outlined = FcFalse;
            FcChar8* file = nullptr;
            int index = 0;

            if (FcPatternGetCharSet (font, FC_CHARSET, 0, &has) == FcResultMatch
                && FcCharSetHasChar (has, (FcChar32) character)
                && FcPatternGetBool (font, FC_OUTLINE, 0, &outlined) == FcResultMatch && outlined
                && FcPatternGetString (font, FC_FILE, 0, &file) == FcResultMatch)
            {
                // The face index stays 0 when the font names none.
                FcPatternGetInteger (font, FC_INDEX, 0, &index);
                result = { juce::String (juce::CharPointer_UTF8 (reinterpret_cast<const char*> (file))), index };
            }
        }

        FcFontSetDestroy (sorted);
    }

    FcPatternDestroy (pattern);
    return result;
}
} // namespace

struct FallbackTypeface::FreeTypeLibrary
{
    FreeTypeLibrary()
    {
        // A failed init leaves the handle null, and both the constructor and borrowFaceFor then
        // give up.
        if (FT_Init_FreeType (&handle) != 0)
            handle = nullptr;
    }

    ~FreeTypeLibrary()
    {
        if (handle != nullptr)
            FT_Done_FreeType (handle);
    }

    FT_Library handle = nullptr;
};

/** A system font file, its glyphs turned into paths as they are first asked for. */
struct FallbackTypeface::SystemFace
{
    struct Glyph
    {
        juce::Path path;
        float advance = 0.0f;
    };

    // The scale maps font units to fractions of a font height. For example, units_per_EM 1000 with
    // emPerHeight 0.8 gives 0.0008, so an advance of 600 units becomes 0.48 of the height. The
    // divisor is kept at least 1.
    SystemFace (FT_Face faceToUse, juce::String fileToUse, int indexToUse, float emPerHeight)
        : face (faceToUse)
        , file (std::move (fileToUse))
        , index (indexToUse)
        , scale (emPerHeight / (float) juce::jmax ((FT_UShort) 1, faceToUse->units_per_EM))
    {
    }

    // Each face is freed here, which must happen before the FreeType library that opened it is
    // released.
    ~SystemFace() { FT_Done_Face (face); }

    bool has (juce::juce_wchar c) const { return FT_Get_Char_Index (face, (FT_ULong) c) != 0; }

    const Glyph& glyph (juce::juce_wchar c)
    {
        // A character is loaded only on its first request. A failed load also stays cached, as an
        // empty path with zero advance, so it is not retried.
        auto [entry, added] = glyphs.try_emplace (c);

        if (added)
        {
            const auto glyphIndex = FT_Get_Char_Index (face, (FT_ULong) c);
            // Unscaled, unhinted outlines give raw font-unit geometry, which scale then maps to
            // font heights.
            const auto flags = FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM | FT_LOAD_NO_HINTING;

            if (glyphIndex != 0 && FT_Load_Glyph (face, glyphIndex, flags) == 0)
            {
                entry->second.advance = (float) face->glyph->metrics.horiAdvance * scale;
                if (face->glyph->format == FT_GLYPH_FORMAT_OUTLINE)
                    entry->second.path = pathOf (face->glyph->outline, scale);
            }
        }

        return entry->second;
    }

    FT_Face face;
    const juce::String file;
    const int index;
    const float scale;
    std::unordered_map<juce::juce_wchar, Glyph> glyphs;
};

FallbackTypeface::FallbackTypeface (juce::Typeface::Ptr embeddedToUse, const void* fontData, size_t fontDataSize)
    : juce::Typeface (embeddedToUse->getName(), embeddedToUse->getStyle() + " Fallback")
    , embedded (std::move (embeddedToUse))
    , library (std::make_unique<FreeTypeLibrary>())
{
    FT_Face face = nullptr;

    // If the data cannot be read, embeddedCharacters stays empty. embeddedHas then answers true
    // for every character, and the typeface behaves like the embedded one alone.
    if (library->handle == nullptr
        || FT_New_Memory_Face (library->handle, static_cast<const FT_Byte*> (fontData), (FT_Long) fontDataSize, 0,
                               &face)
            != 0)
        return;

    // Every mapped character is collected and sorted, so that embeddedHas can use a binary search.
    if (FT_Select_Charmap (face, FT_ENCODING_UNICODE) == 0)
    {
        FT_UInt glyphIndex = 0;
        for (auto c = FT_Get_First_Char (face, &glyphIndex); glyphIndex != 0;
             c = FT_Get_Next_Char (face, c, &glyphIndex))
            embeddedCharacters.push_back ((juce::juce_wchar) c);

        std::sort (embeddedCharacters.begin(), embeddedCharacters.end());
    }

    // The framework scales a face so that ascender minus descender is one font height.
    if (const auto span = face->ascender - face->descender; span > 0)
        emPerHeight = (float) face->units_per_EM / (float) span;

    // The weight comes from the OS/2 table, or 400 when the font has none, converted to
    // fontconfig's scale so borrowed fonts match it.
    const auto* os2 = static_cast<const TT_OS2*> (FT_Get_Sfnt_Table (face, FT_SFNT_OS2));
    fontconfigWeight = FcWeightFromOpenType (os2 != nullptr ? (int) os2->usWeightClass : 400);

    // This face was only needed for these facts. Borrowed faces are opened later from files.
    FT_Done_Face (face);
}

FallbackTypeface::~FallbackTypeface()
{
    systemFaces.clear(); // before the library they belong to
}

bool FallbackTypeface::embeddedHas (juce::juce_wchar character) const noexcept
{
    // A font file that could not be read leaves everything to the embedded typeface, as without
    // fallback.
    return embeddedCharacters.empty()
        || std::binary_search (embeddedCharacters.begin(), embeddedCharacters.end(), character);
}

juce::juce_wchar FallbackTypeface::characterOf (int glyphNumber) noexcept
{
    // Removing the source bits gives back the character for either kind of glyph number.
    return (juce::juce_wchar) (glyphNumber & characterMask);
}

bool FallbackTypeface::embeddedHasAll (const juce::String& text) const noexcept
{
    // The scan stops at the first character the embedded typeface lacks.
    for (auto t = text.getCharPointer(); ! t.isEmpty();)
        if (! embeddedHas (t.getAndAdvance()))
            return false;

    return true;
}

// The result is 0 for the embedded typeface, otherwise the 1-based index of the borrowed face. A
// character no system font has also gets 0, and that answer is cached too, so fontconfig is asked
// at most once per character.
int FallbackTypeface::sourceOf (juce::juce_wchar character)
{
    // This check runs before taking the lock; embeddedCharacters is filled only in the
    // constructor.
    if (embeddedHas (character) || isControl (character))
        return 0;

    const juce::ScopedLock sl (lock);

    if (const auto known = sourceOfCharacter.find (character); known != sourceOfCharacter.end())
        return known->second;

    int source = 0;
    // Faces already borrowed are tried in order before fontconfig is asked, and the first that has
    // the character wins.
    for (size_t i = 0; i < systemFaces.size() && source == 0; ++i)
        if (systemFaces[i]->has (character))
            source = (int) i + 1;

    if (source == 0)
        source = borrowFaceFor (character);

    sourceOfCharacter.emplace (character, source);
    return source;
}

int FallbackTypeface::borrowFaceFor (juce::juce_wchar character)
{
    // Stopping at maxSources keeps every face number within the bits reserved for it.
    if (library->handle == nullptr || (int) systemFaces.size() >= maxSources)
        return 0;

    const auto font = systemFontFor (character, fontconfigWeight);
    if (font.path.isEmpty())
        return 0;

    // A face already borrowed has been asked above; fontconfig and FreeType disagreeing leaves the box.
    for (const auto& face : systemFaces)
        if (face->file == font.path && face->index == font.index)
            return 0;

    FT_Face face = nullptr;
    if (FT_New_Face (library->handle, font.path.toRawUTF8(), font.index, &face) != 0)
        return 0;

    FT_Select_Charmap (face, FT_ENCODING_UNICODE);
    // If the checks below reject the face, the unique_ptr frees it on return.
    auto borrowed = std::make_unique<SystemFace> (face, font.path, font.index, emPerHeight);

    // Bitmap-only faces cannot give outlines, and a face whose charmap lacks the character would
    // only draw its box.
    if (! FT_IS_SCALABLE (face) || ! borrowed->has (character))
        return 0;

    systemFaces.push_back (std::move (borrowed));
    // The new face's number is its 1-based position in systemFaces.
    return (int) systemFaces.size();
}

// Line metrics always come from the embedded typeface, so borrowed glyphs never change a line's
// height or baseline.
float FallbackTypeface::getAscent() const
{
    return embedded->getAscent();
}

float FallbackTypeface::getDescent() const
{
    return embedded->getDescent();
}

float FallbackTypeface::getHeightToPointsFactor() const
{
    return embedded->getHeightToPointsFactor();
}

bool FallbackTypeface::isHinted() const
{
    return embedded->isHinted();
}

float FallbackTypeface::getStringWidth (const juce::String& text)
{
    // When nothing needs borrowing, the embedded typeface measures the whole text, kerning
    // included.
    if (embeddedHasAll (text))
        return embedded->getStringWidth (text);

    float width = 0.0f;

    // A borrowed character adds its own advance. A run of characters left to the embedded typeface
    // is measured in one call, so its kerning is kept.
    for (auto t = text.getCharPointer(); ! t.isEmpty();)
    {
        const auto runStart = t;

        if (const auto source = sourceOf (*t); source != 0)
        {
            // The lock is held because glyph fills the face's cache on first use.
            const juce::ScopedLock sl (lock);
            width += systemFaces[(size_t) source - 1]->glyph (t.getAndAdvance()).advance;
            continue;
        }

        while (! t.isEmpty() && sourceOf (*t) == 0)
            ++t;

        width += embedded->getStringWidth (juce::String (runStart, t));
    }

    return width;
}

void FallbackTypeface::getGlyphPositions (const juce::String& text, juce::Array<int>& glyphs,
                                          juce::Array<float>& xOffsets)
{
    if (embeddedHasAll (text))
    {
        embedded->getGlyphPositions (text, glyphs, xOffsets);
        return;
    }

    // xOffsets gets one more entry than glyphs: the start, 0, then the right edge after each
    // glyph.
    xOffsets.add (0.0f);
    float x = 0.0f;
    juce::Array<int> runGlyphs;
    juce::Array<float> runOffsets;

    for (auto t = text.getCharPointer(); ! t.isEmpty();)
    {
        const auto runStart = t;

        if (const auto source = sourceOf (*t); source != 0)
        {
            const auto c = t.getAndAdvance();
            const juce::ScopedLock sl (lock);
            x += systemFaces[(size_t) source - 1]->glyph (c).advance;
            // The face number goes into the high bits, so the drawing methods can send this glyph
            // back to its face.
            glyphs.add ((source << sourceShift) | (int) c);
            xOffsets.add (x);
            continue;
        }

        while (! t.isEmpty() && sourceOf (*t) == 0)
            ++t;

        // Each run of the embedded font's own characters keeps its kerning.
        runGlyphs.clearQuick();
        runOffsets.clearQuick();
        embedded->getGlyphPositions (juce::String (runStart, t), runGlyphs, runOffsets);

        for (int i = 0; i < runGlyphs.size(); ++i)
        {
            glyphs.add (runGlyphs.getUnchecked (i));
            // runOffsets starts at 0 for the run, so entry i + 1 is the right edge of glyph i,
            // shifted here by the x reached so far.
            xOffsets.add (x + runOffsets[i + 1]);
        }

        // The last offset is the run's whole width.
        x += runOffsets.getLast();
    }
}

bool FallbackTypeface::getOutlineForGlyph (int glyphNumber, juce::Path& path)
{
    // A number without source bits came from the embedded typeface and is passed on unchanged.
    const auto source = glyphNumber >> sourceShift;
    if (source == 0)
        return embedded->getOutlineForGlyph (glyphNumber, path);

    const juce::ScopedLock sl (lock);
    // A source this typeface never borrowed gives no outline.
    if (source > (int) systemFaces.size())
        return false;

    // This returns true even when the glyph failed to load, in which case the path is empty.
    path = systemFaces[(size_t) source - 1]->glyph ((juce::juce_wchar) (glyphNumber & characterMask)).path;
    return true;
}

juce::EdgeTable* FallbackTypeface::getEdgeTableForGlyph (int glyphNumber, const juce::AffineTransform& transform,
                                                         float fontHeight)
{
    if ((glyphNumber >> sourceShift) == 0)
        return embedded->getEdgeTableForGlyph (glyphNumber, transform, fontHeight);

    juce::Path path;
    // A borrowed glyph with no outline draws nothing.
    if (! getOutlineForGlyph (glyphNumber, path) || path.isEmpty())
        return nullptr;

    // The table covers the transformed path's bounds, widened by one pixel on the left and right.
    return new juce::EdgeTable (path.getBoundsTransformed (transform).getSmallestIntegerContainer().expanded (1, 0),
                                path, transform);
}
} // namespace zel
