#pragma once

#include "support/ParameterHost.h"
#include "support/ScopedUserHome.h"
#include "ui/lookandfeel/EmbeddedTypefaces.h"
#include "ui/scaling/ScalingEditor.h"

namespace zel::test
{
/** Stands in for the plug-in editor: 704 x 304, dark icon, bottom limit 304, and it can grow. */
struct EditorLikeContent : juce::AudioProcessorEditor, qunRescale::AppearanceProvider
{
    explicit EditorLikeContent (juce::AudioProcessor& p, juce::Point<int> size = { 704, 304 })
        : juce::AudioProcessorEditor (p)
    {
        setSize (size.x, size.y);
    }

    qunRescale::Appearance getAppearance() override { return { 1.0f, getHeight() <= 304 ? getHeight() : 304 }; }
    int getControlParameterIndex (juce::Component&) override { return 7; }

    void paint (juce::Graphics& g) override
    {
        g.fillAll (juce::Colour (0xffe8e4da));
        g.setColour (juce::Colour (0xff2a2a2a));
        g.fillRect (0, 0, getWidth(), 40);
    }
};

/** Content that knows nothing of the wrapper. */
struct PlainContent : juce::Component
{
    PlainContent() { setSize (704, 304); }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff303030)); }
};

inline juce::File scaleSettingsIn (const ScopedUserHome& account)
{
    return account.home().getChildFile (".config/Quenor/Rescale-ZEL.settings");
}

/** Writes a settings file holding the given "percent" text, as the wrapper would. */
inline void saveScaleSetting (const ScopedUserHome& account, const juce::String& percent)
{
    juce::PropertiesFile settings (scaleSettingsIn (account),
                                   qunRescale::Surface::scaleSettingsOptions ("Rescale-ZEL"));
    settings.setValue ("percent", percent);
    settings.saveIfNeeded();
}

/** The "percent" the settings file holds now, or "" without a file. */
inline juce::String savedScaleSetting (const ScopedUserHome& account)
{
    const auto file = scaleSettingsIn (account);
    if (! file.existsAsFile())
        return {};

    juce::PropertiesFile settings (file, qunRescale::Surface::scaleSettingsOptions ("Rescale-ZEL"));
    return settings.getValue ("percent");
}

/** The wrapper around an editor-like content, built as the processor's createEditor builds it. */
struct WrappedEditor
{
    explicit WrappedEditor (bool plainContent = false, juce::Point<int> contentSize = { 704, 304 })
    {
        std::unique_ptr<juce::Component> content;
        if (plainContent)
            content = std::make_unique<PlainContent>();
        else
            content = std::make_unique<EditorLikeContent> (processor, contentSize);

        editor = std::make_unique<qunRescale::Editor> (processor, std::move (content), "ZEL", zel::uiFont (18.0f));
    }

    qunRescale::Surface& surface() { return editor->getSurface(); }
    juce::Component& content() { return *surface().getContent(); }

    ParameterHost processor;
    std::unique_ptr<qunRescale::Editor> editor;
};
} // namespace zel::test
