// Draws the plug-in's artwork and writes it into the folder given as the only argument:
//     zel_asset_generator resources/artwork
// Every file is rebuilt from code with fixed seeds, so a run writes the same bytes each time.

#include "ControlArtwork.h"
#include "PanelArtwork.h"
#include "VectorArtwork.h"

#include "GeneratorFonts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>

namespace
{
bool writeBytes (const juce::File& file, const void* data, size_t size)
{
    if (file.replaceWithData (data, size))
    {
        std::cout << file.getFileName() << ": " << size << " bytes\n";
        return true;
    }

    std::cerr << "could not write " << file.getFullPathName() << "\n";
    return false;
}

bool writePng (const juce::File& file, const juce::Image& image)
{
    juce::MemoryOutputStream stream;

    if (! juce::PNGImageFormat().writeImageToStream (image, stream))
    {
        std::cerr << "could not encode " << file.getFileName() << "\n";
        return false;
    }

    return writeBytes (file, stream.getData(), stream.getDataSize());
}

bool writeSvg (const juce::File& file, const juce::String& svg)
{
    // Written as raw UTF-8: replaceWithText would turn the line feeds into CR LF.
    const auto utf8 = svg.toStdString();

    // The editor parses these at run time; refuse to write one that JUCE cannot draw.
    if (juce::Drawable::createFromImageData (utf8.data(), utf8.size()) == nullptr)
    {
        std::cerr << file.getFileName() << " does not parse as SVG\n";
        return false;
    }

    return writeBytes (file, utf8.data(), utf8.size());
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: zel_asset_generator <output folder>\n";
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juceRuntime;
    using namespace zel::artwork;

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));

    if (! folder.createDirectory())
    {
        std::cerr << "could not create " << folder.getFullPathName() << "\n";
        return 1;
    }

    const auto lettering = juce::Typeface::createSystemTypefaceFor (GeneratorFonts::MontserratBold_ttf,
                                                                    (size_t) GeneratorFonts::MontserratBold_ttfSize);

    const bool ok = writePng (folder.getChildFile ("ZEL_BG_MAIN.png"), renderMainBackground (lettering))
        && writePng (folder.getChildFile ("ZEL_BG_ADVANCED.png"), renderLowerPanelOverlay())
        && writePng (folder.getChildFile ("VUNT_KNOB_WHITE.png"), renderKnob (KnobFinish::light, 64))
        && writePng (folder.getChildFile ("VUNT_KNOB_BLACK_SMALL.png"), renderKnob (KnobFinish::dark, 64))
        && writePng (folder.getChildFile ("VUNT_KNOB_BLACK_BIG.png"), renderKnob (KnobFinish::dark, 144))
        && writePng (folder.getChildFile ("TARVO_SLIDER_WHITE.png"), renderSliderThumb())
        && writeSvg (folder.getChildFile ("ZEL HPF.svg"), highPassSvg())
        && writeSvg (folder.getChildFile ("ZEL LPF.svg"), lowPassSvg())
        && writeSvg (folder.getChildFile ("ZEL_NOTE_CLEAN.svg"), noteSvg())
        && writeSvg (folder.getChildFile ("ZEL_LOGO_CLEAN.svg"), logoSvg());

    return ok ? 0 : 1;
}
