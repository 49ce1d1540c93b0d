/*
 * Tests the look-and-feel classes by painting into images and measuring pixels. Covered are
 * VuntLookAndFeel's rotary knob, the mapping from font names to embedded typefaces shared by three
 * looks, TransparentCalloutLaf_Global's frameless call-out and ZelHorizontalSliderLookAndFeel's
 * thumb and track. Small helpers find the bounding box or centroid of the pixels that pass a
 * colour test, so each expectation is a rectangle or a point in image coordinates. Components
 * given a look have it cleared with setLookAndFeel (nullptr) before they go out of scope.
 */
#include "ui/lookandfeel/EmbeddedTypefaces.h"
#include "ui/lookandfeel/QunGlobalLNF.h"
#include "ui/lookandfeel/VuntLookAndFeel.h"
#include "ui/lookandfeel/ZelHorizontalSliderLookAndFeel.h"

#include "support/UiTestSupport.h"

#include <BinaryData.h>
#include <gtest/gtest.h>

namespace
{
using zel::test::nearlySameColour;
using zel::test::paintInto;
using zel::test::pixel;

// The reference colour that shadow and track pixels are compared with through nearlySameColour.
const juce::Colour shadowColour (0xff1c1c1c);

// An opaque ARGB block of one colour. As a knob or thumb image, its drawn area is easy to locate
// with isRed.
juce::Image solidImage (int width, int height, juce::Colour colour)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    image.clear (image.getBounds(), colour);
    return image;
}

// Returns the smallest rectangle holding every pixel that passes the predicate, with right and
// bottom exclusive; right stays -1 when nothing matches, which yields an empty rectangle. For
// example, matches only at (3, 5) and (4, 7) give x 3, y 5, width 2, height 3.
template <typename Predicate> juce::Rectangle<int> boundsWhere (const juce::Image& image, Predicate&& predicate)
{
    int left = image.getWidth(), top = image.getHeight(), right = -1, bottom = -1;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (predicate (image.getPixelAt (x, y)))
            {
                left = juce::jmin (left, x);
                right = juce::jmax (right, x);
                top = juce::jmin (top, y);
                bottom = juce::jmax (bottom, y);
            }

    return right < 0 ? juce::Rectangle<int>()
                     : juce::Rectangle<int>::leftTopRightBottom (left, top, right + 1, bottom + 1);
}

juce::Rectangle<int> inkBounds (const juce::Image& image)
{
    // Only pixels more than half opaque count as ink, so anti-aliased fringes do not widen the
    // box.
    return boundsWhere (image, [] (juce::Colour c) { return c.getAlpha() > 128; });
}

bool isRed (juce::Colour c)
{
    // Loose thresholds let blended edge pixels of a pure red image still count, while
    // shadow-coloured pixels do not.
    return c.getAlpha() > 128 && c.getRed() > 200 && c.getGreen() < 60 && c.getBlue() < 60;
}

bool isBlue (juce::Colour c)
{
    return c.getAlpha() > 128 && c.getBlue() > 200 && c.getRed() < 60 && c.getGreen() < 60;
}

// Returns the mean of the matching pixel centres, hence the 0.5 offsets. When nothing matches it
// gives (-1, -1), a point outside any image, so position checks fail instead of dividing by zero.
juce::Point<float> centroidWhere (const juce::Image& image, bool (*predicate) (juce::Colour))
{
    juce::Point<float> sum;
    int count = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (predicate (image.getPixelAt (x, y)))
            {
                sum += { (float) x + 0.5f, (float) y + 0.5f };
                ++count;
            }

    return count == 0 ? juce::Point<float> (-1.0f, -1.0f) : sum / (float) count;
}

//==============================================================================
class VuntKnob : public ::testing::Test
{
protected:
    // Every knob test starts with the white type; tests that need another type overwrite this
    // property.
    VuntKnob() { slider.getProperties().set ("knob_type", "white"); }

    /** Draws the knob at (10, 20) in a 200 x 200 image, turning over half a circle from straight up. */
    juce::Image draw (juce::LookAndFeel_V4& look, int width, int height, float sliderPos = 0.0f,
                      float startAngle = 0.0f, float endAngle = juce::MathConstants<float>::pi)
    {
        return paintInto (200, 200,
                          [&] (juce::Graphics& g) {
                              look.drawRotarySlider (g, 10, 20, width, height, sliderPos, startAngle, endAngle, slider);
                          });
    }

    // Uses the fixture's own look and the default arc from 0 to pi.
    juce::Image draw (int width, int height, float sliderPos = 0.0f) { return draw (lnf, width, height, sliderPos); }

    zel::VuntLookAndFeel lnf;
    juce::Slider slider { juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox };
};

// The cases follow a square of side d = min (width, height - 5), set at the top of the area and
// centred across it, with the ink box 1 pixel inside it on each side. For 101 x 50, d = 45 and x =
// 10 + (101 - 45) / 2 = 38, so the ink box is 39, 21, 43, 43.
TEST_F (VuntKnob, ShadowFillsTheSquareThatFitsTheSlider)
{
    // A clear knob image leaves the shadow alone to measure.
    lnf.knobImages["white"] = juce::Image (juce::Image::ARGB, 16, 16, true);

    const struct
    {
        int width, height;
        juce::Rectangle<int> shadow;
        const char* what;
    } cases[] = {
        { 64, 69, { 11, 21, 62, 62 }, "a small knob: d = 64" },
        { 144, 149, { 11, 21, 142, 142 }, "the Mix knob: d = 144" },
        { 101, 50, { 39, 21, 43, 43 }, "height-bound: d = 45, centred across" },
        { 65, 40, { 26, 21, 33, 33 }, "height-bound: d = 35" },
    };

    for (const auto& c : cases)
    {
        const auto image = draw (c.width, c.height);
        EXPECT_EQ (inkBounds (image), c.shadow) << c.what;
        EXPECT_TRUE (nearlySameColour (pixel (image, c.shadow.getCentreX(), c.shadow.getCentreY()), shadowColour))
            << c.what;
    }
}

TEST_F (VuntKnob, ImageIsFittedAndCentredInTheSquare)
{
    // A 2:1 image scales by 2 to fill the square's width and sits in the middle of its height.
    lnf.knobImages["white"] = solidImage (32, 16, juce::Colours::red);

    // The scale is 64 / 32 = 2, so the image is 64 x 32 and sits at y = 20 + (64 - 32) / 2 = 36.
    // At 0.5 of a half-circle it has turned a quarter and becomes 32 x 64 about the centre (42,
    // 52).
    EXPECT_EQ (boundsWhere (draw (64, 69, 0.0f), isRed), juce::Rectangle<int> (10, 36, 64, 32));
    EXPECT_EQ (boundsWhere (draw (64, 69, 0.5f), isRed), juce::Rectangle<int> (26, 20, 32, 64)) << "a quarter turn";
}

// The blue patch is centred 5 pixels above the image centre, which is 20 pixels at scale 4, so the
// pointer runs from (42, 32) through (62, 52) to (42, 72). The pixels at the centre and at x = 20
// must stay shadow-coloured in every position.
TEST_F (VuntKnob, PointerTurnsAboutTheImageCentreWhileTheShadowStaysStill)
{
    juce::Image knob (juce::Image::ARGB, 16, 16, true);
    knob.clear ({ 6, 1, 4, 4 }, juce::Colours::blue);
    lnf.knobImages["white"] = knob;

    // Scale 4 puts the image centre at (42, 52) and the pointer 20 px from it.
    const struct
    {
        float sliderPos;
        juce::Point<float> pointer;
    } cases[] = { { 0.0f, { 42.0f, 32.0f } }, { 0.5f, { 62.0f, 52.0f } }, { 1.0f, { 42.0f, 72.0f } } };

    for (const auto& c : cases)
    {
        const auto image = draw (64, 69, c.sliderPos);
        const auto pointer = centroidWhere (image, isBlue);
        EXPECT_NEAR (pointer.x, c.pointer.x, 0.5f) << c.sliderPos;
        EXPECT_NEAR (pointer.y, c.pointer.y, 0.5f) << c.sliderPos;
        EXPECT_TRUE (nearlySameColour (pixel (image, 42, 52), shadowColour)) << c.sliderPos;
        EXPECT_TRUE (nearlySameColour (pixel (image, 20, 52), shadowColour)) << c.sliderPos;
    }

    // On an arc from 1.2 pi to 2.8 pi, halfway is 2 pi, a whole turn, so the pointer is back at
    // the top.
    const auto turned = centroidWhere (
        draw (lnf, 64, 69, 0.5f, 1.2f * juce::MathConstants<float>::pi, 2.8f * juce::MathConstants<float>::pi), isBlue);
    EXPECT_NEAR (turned.x, 42.0f, 0.5f) << "halfway round the usual arc points straight up";
    EXPECT_NEAR (turned.y, 32.0f, 0.5f);
}

// Any pixel with alpha above zero counts here, so even the faint edges of the real embedded images
// must stay inside the 64-pixel square at (10, 20).
TEST_F (VuntKnob, EmbeddedKnobStaysInsideItsSquare)
{
    for (const auto* type : { "white", "blackSmall", "blackBig" })
    {
        slider.getProperties().set ("knob_type", type);
        const auto image = draw (64, 69, 0.3f);
        const auto ink = boundsWhere (image, [] (juce::Colour c) { return c.getAlpha() > 0; });

        EXPECT_FALSE (ink.isEmpty()) << type;
        EXPECT_TRUE (juce::Rectangle<int> (10, 20, 64, 64).contains (ink)) << type << " " << ink.toString();
    }
}

TEST_F (VuntKnob, DegenerateSizesClampTheSquareToOnePixel)
{
    slider.getProperties().set ("knob_type", "blackSmall");

    // Covers a zero width, a height too small for any square and zero in both directions.
    for (const auto size : { juce::Point<int> (0, 69), juce::Point<int> (64, 3), juce::Point<int> (0, 0) })
    {
        const auto image = draw (size.x, size.y);
        const auto ink = boundsWhere (image, [] (juce::Colour c) { return c.getAlpha() > 0; });
        EXPECT_TRUE (ink.isEmpty() || juce::Rectangle<int> (8, 19, 4, 3).contains (ink))
            << size.toString() << ": " << ink.toString();
    }
}

// Four ways in which the knob type finds no usable image. Each must give pixels identical to
// LookAndFeel_V4 drawn with the same arguments, which shows that keys are case-sensitive and that
// an invalid image in the map counts as no image.
TEST_F (VuntKnob, SlidersWithoutAKnobImageGetTheStockKnob)
{
    juce::LookAndFeel_V4 stock;

    const auto expectStock = [&] (const char* what)
    {
        const auto drawn = draw (lnf, 64, 69, 0.4f, 1.2f, 5.0f);
        const auto expected = draw (stock, 64, 69, 0.4f, 1.2f, 5.0f);
        // The non-empty check keeps two blank drawings from passing the comparison.
        EXPECT_FALSE (inkBounds (expected).isEmpty());
        EXPECT_TRUE (zel::test::sameImage (drawn, expected)) << what;
    };

    slider.getProperties().set ("knob_type", "purple");
    expectStock ("an unknown type");
    slider.getProperties().set ("knob_type", "White");
    expectStock ("a type in the wrong case");
    slider.getProperties().remove ("knob_type");
    expectStock ("no type at all");

    slider.getProperties().set ("knob_type", "white");
    lnf.knobImages["white"] = juce::Image();
    expectStock ("an image that failed to decode");
}

// juce::Image equality compares the shared pixel data object. Equal entries across two instances,
// and equality with ImageCache's result for the embedded data, therefore show one decoded image
// shared by all, not just equal pixels.
TEST (VuntLookAndFeel, KnobImagesAreDecodedOnceAndShared)
{
    zel::VuntLookAndFeel first, second;

    std::vector<juce::String> keys;
    for (const auto& entry : first.knobImages)
    {
        keys.push_back (entry.first);
        EXPECT_TRUE (entry.second.isValid()) << entry.first;
        EXPECT_EQ (entry.second, second.knobImages[entry.first]) << entry.first << ": one image for every instance";
    }

    EXPECT_EQ (keys, (std::vector<juce::String> { "blackBig", "blackSmall", "white" }));
    EXPECT_EQ (first.knobImages["white"],
               juce::ImageCache::getFromMemory (BinaryData::VUNT_KNOB_WHITE_png, BinaryData::VUNT_KNOB_WHITE_pngSize));
}

//==============================================================================
TEST (QunGlobalLNF, LooksMapFontNamesToTheEmbeddedTypefaces)
{
    // Each case must resolve the same way in all three looks, following the rules tested for
    // typefaceForName; Helvetica bold falls back to Medium, not Bold.
    zel::QunGlobalLNF global;
    zel::TransparentCalloutLaf_Global callout;
    zel::VuntLookAndFeel vunt;
    juce::LookAndFeel* looks[] = { &global, &callout, &vunt };

    const struct
    {
        juce::Font font;
        juce::Typeface::Ptr expected;
    } cases[] = {
        { juce::Font ("Montserrat", 14.0f, juce::Font::bold), zel::montserratBoldTypeface() },
        { juce::Font ("Montserrat", "Light", 14.0f), zel::montserratLightTypeface() },
        { juce::Font ("Montserrat", 14.0f, juce::Font::plain), zel::montserratMediumTypeface() },
        { juce::Font ("Jost", 14.0f, juce::Font::plain), zel::jostBlackTypeface() },
        { juce::Font ("Helvetica", 14.0f, juce::Font::bold), zel::montserratMediumTypeface() },
    };

    for (auto* look : looks)
        for (const auto& c : cases)
            EXPECT_EQ (look->getTypefaceForFont (c.font).get(), c.expected.get())
                << c.font.getTypefaceName() << " " << c.font.getTypefaceStyle();
}

// With arrow size 0 and a border of 0 from this look, the box must take exactly the 100 x 50
// bounds of its content, and the content must fill it.
TEST (TransparentCalloutLaf_Global, CallOutIsExactlyItsContent)
{
    struct Content : juce::Component
    {
        void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::green); }
    };

    zel::TransparentCalloutLaf_Global lnf;
    juce::Component parent;
    parent.setSize (400, 300);
    Content content;
    content.setSize (100, 50);

    juce::CallOutBox box (content, { 150, 10, 20, 20 }, &parent);
    box.setLookAndFeel (&lnf);
    box.setArrowSize (0.0f);
    box.updatePosition ({ 150, 10, 20, 20 }, parent.getLocalBounds());

    EXPECT_EQ (lnf.getCallOutBoxBorderSize (box), 0);
    EXPECT_EQ (box.getLocalBounds(), juce::Rectangle<int> (0, 0, 100, 50));
    EXPECT_EQ (content.getBoundsInParent(), box.getLocalBounds());

    // Nothing of a frame or background: the stock look paints one where this one paints nothing.
    juce::Path outline;
    outline.addRectangle (0.0f, 0.0f, 100.0f, 50.0f);
    // Each look gets its own cache image, so nothing the stock look draws into its cache can carry
    // over into the frameless drawing.
    juce::Image cache;
    const auto framed = paintInto (
        100, 50, [&] (juce::Graphics& g) { juce::LookAndFeel_V4().drawCallOutBoxBackground (box, g, outline, cache); });
    juce::Image ownCache;
    const auto frameless =
        paintInto (100, 50, [&] (juce::Graphics& g) { lnf.drawCallOutBoxBackground (box, g, outline, ownCache); });

    EXPECT_FALSE (inkBounds (framed).isEmpty());
    EXPECT_TRUE (boundsWhere (frameless, [] (juce::Colour c) { return c.getAlpha() > 0; }).isEmpty());

    box.setLookAndFeel (nullptr);
}

//==============================================================================
/** Paints a 200 x 40 slider over 0..100 at the given value, as the component draws itself. */
juce::Image paintSlider (const juce::Image& thumb, double value, int width = 200, int height = 40)
{
    zel::ZelHorizontalSliderLookAndFeel lnf (thumb);
    juce::Slider slider (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    slider.setLookAndFeel (&lnf);
    slider.setRange (0.0, 100.0);
    slider.setValue (value, juce::dontSendNotification);
    slider.setSize (width, height);

    auto image = zel::test::snapshot (slider);
    slider.setLookAndFeel (nullptr);
    return image;
}

// The thumb's left edge is value / 100 * (200 - 20); for example 25 gives 0.25 * 180 = 45.
TEST (ZelHorizontalSlider, ThumbTravelsFromTheLeftEdgeToWidthLessThumb)
{
    const auto thumb = solidImage (20, 12, juce::Colours::red);

    // Vertically the thumb is offset by half its width: cy - 10.
    const struct
    {
        double value;
        int left;
    } cases[] = { { 0.0, 0 }, { 25.0, 45 }, { 50.0, 90 }, { 100.0, 180 } };

    for (const auto& c : cases)
        EXPECT_EQ (boundsWhere (paintSlider (thumb, c.value), isRed), juce::Rectangle<int> (c.left, 10, 20, 12))
            << c.value;
}

// The track runs from the thumb centre at value 0 (x = 10) to the thumb centre at 100 (x = 190),
// 180 long. It is 8 high from y = 12 and ends at the centre line y = 20, so y = 21 is clear.
TEST (ZelHorizontalSlider, TrackLiesJustAboveTheCentreLineBetweenTheThumbCentres)
{
    // A clear thumb leaves the track alone to measure.
    const auto image = paintSlider (juce::Image (juce::Image::ARGB, 20, 12, true), 30.0);

    EXPECT_EQ (inkBounds (image), juce::Rectangle<int> (10, 12, 180, 8));
    EXPECT_TRUE (nearlySameColour (pixel (image, 100, 15), shadowColour));
    EXPECT_EQ (pixel (image, 100, 21).getAlpha(), 0);
}

// With an invalid thumb the look assumes a width of 40, so the track spans 20 to 180. At a slider
// width of 30, 30 - 40 is negative, and the length is held at 1 from x = 20.
TEST (ZelHorizontalSlider, WithoutAThumbOnlyTheTrackShowsAsIfTheThumbWere40Wide)
{
    const auto image = paintSlider (juce::Image(), 100.0);

    EXPECT_EQ (inkBounds (image), juce::Rectangle<int> (20, 12, 160, 8));
    EXPECT_TRUE (nearlySameColour (pixel (image, 170, 16), shadowColour));

    // Narrower than a thumb: the track keeps a length of 1.
    const auto narrow =
        boundsWhere (paintSlider (juce::Image(), 50.0, 30, 40), [] (juce::Colour c) { return c.getAlpha() > 0; });
    EXPECT_EQ (narrow.getX(), 20);
    EXPECT_EQ (narrow.getWidth(), 1);
}

//==============================================================================
TEST (LookAndFeelSnapshots, KnobsAndSendSlider)
{
    // Renders each embedded knob and the send slider at scales 1 and 2 and writes them out as PNG
    // snapshots; the only assertion here is that some ink was drawn.
    zel::VuntLookAndFeel vunt;

    const struct
    {
        const char* type;
        int width, height;
    } knobs[] = { { "white", 64, 69 }, { "blackSmall", 64, 69 }, { "blackBig", 144, 149 } };

    for (const auto& knob : knobs)
    {
        juce::Slider slider (juce::Slider::RotaryHorizontalVerticalDrag, juce::Slider::NoTextBox);
        slider.setLookAndFeel (&vunt);
        slider.getProperties().set ("knob_type", knob.type);
        slider.setRange (0.0, 1.0);
        slider.setValue (0.35, juce::dontSendNotification);
        slider.setSize (knob.width, knob.height);

        for (const auto scale : { 1, 2 })
        {
            const auto image = zel::test::snapshot (slider, (float) scale);
            EXPECT_FALSE (inkBounds (image).isEmpty()) << knob.type;
            zel::test::writeSnapshotPng (image, juce::String ("VuntLookAndFeel_") + knob.type, (float) scale);
        }

        slider.setLookAndFeel (nullptr);
    }

    const auto thumb =
        juce::ImageCache::getFromMemory (BinaryData::TARVO_SLIDER_WHITE_png, BinaryData::TARVO_SLIDER_WHITE_pngSize);
    zel::ZelHorizontalSliderLookAndFeel sendLook (thumb);
    juce::Slider send (juce::Slider::LinearHorizontal, juce::Slider::NoTextBox);
    send.setLookAndFeel (&sendLook);
    send.setRange (0.0, 100.0);
    send.setValue (30.0, juce::dontSendNotification);
    // The height follows the embedded thumb's width, not a fixed number, so the slider scales with
    // the thumb image.
    send.setSize (320, 2 * thumb.getWidth());

    for (const auto scale : { 1, 2 })
    {
        const auto image = zel::test::snapshot (send, (float) scale);
        EXPECT_FALSE (inkBounds (image).isEmpty());
        zel::test::writeSnapshotPng (image, "ZelHorizontalSlider", (float) scale);
    }

    send.setLookAndFeel (nullptr);
}
} // namespace
