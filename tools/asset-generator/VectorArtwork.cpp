#include "VectorArtwork.h"

#include "ArtworkGeometry.h"

namespace zel::artwork
{
namespace
{
juce::String svgDocument (const juce::String& viewBox, const juce::StringArray& elements)
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"" + viewBox + "\">\n  "
        + elements.joinIntoString ("\n  ") + "\n</svg>\n";
}

juce::String filterCurveSvg (const juce::String& pathData)
{
    return svgDocument ("0 0 38 10",
                        { "<path d=\"" + pathData + "\" fill=\"none\" stroke=\"" + recolourableInk
                          + "\" stroke-width=\"1.8\" stroke-linecap=\"round\" "
                            "stroke-linejoin=\"round\"/>" });
}
} // namespace

juce::String wordmarkPathData()
{
    // Geometric letters with 5-unit strokes; the Z's diagonal is cut to the same optical weight.
    return "M6,5H24V10L12.6,22H24V27H6V22L17.4,10H6Z"
           "M29,5H44V10H34V13.5H42V18.5H34V22H44V27H29Z"
           "M49,5H54V22H63V27H49Z";
}

juce::String logoSvg()
{
    const juce::String ink (recolourableInk);

    // The children stay plain top-level shapes: the icon splits the third one off as the pulsing overlay.
    return svgDocument (
        "0 0 96 32",
        { "<path d=\"" + wordmarkPathData() + "\" fill=\"" + ink + "\"/>",
          "<circle cx=\"80.5\" cy=\"16\" r=\"8.25\" fill=\"none\" stroke=\"" + ink + "\" stroke-width=\"2.5\"/>",
          "<circle cx=\"80.5\" cy=\"16\" r=\"4.25\" fill=\"" + ink + "\"/>" });
}

juce::String highPassSvg()
{
    // Low on the left, rising through the cut-off into a flat pass band.
    return filterCurveSvg ("M1,9C8,9 10,1.5 17,1.5H37");
}

juce::String lowPassSvg()
{
    return filterCurveSvg ("M1,1.5H21C28,1.5 30,9 37,9");
}

juce::String noteSvg()
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 15.598 36.214\">\n"
           "  <path d=\"M15.598,2c0-1.104-.896-2-2-2s-2,.896-2,2v21.695c-1.757-.557-3.889-.512-5.973.269C1.49,25.514-"
           ".889,29.368.311,32.573s5.526,4.546,9.662,2.997c3.233-1.211,5.384-3.831,5.599-6.448.012-.088.027-.176.027-"
           ".267V2Z\" fill=\"#231f20\"/>\n"
           "</svg>\n";
}

} // namespace zel::artwork
