#include "CadenzorEditor.h"

#include "processor/CadenzorProcessor.h"

#include <BinaryData.h>

namespace
{
constexpr int defaultWidth = 960, defaultHeight = 660;
constexpr int minWidth = 768, minHeight = 528;
constexpr int maxWidth = 1600, maxHeight = 1100;
constexpr double aspectRatio = 1280.0 / 880.0;

juce::String mimeTypeFor (const juce::String& fileName)
{
    if (fileName.endsWithIgnoreCase (".html"))
        return "text/html";
    if (fileName.endsWithIgnoreCase (".ttf"))
        return "font/ttf";
    return "application/octet-stream";
}
} // namespace

CadenzorEditor::CadenzorEditor (CadenzorProcessor& p)
    : juce::AudioProcessorEditor (p),
      processorRef (p)
{
    webView = std::make_unique<juce::WebBrowserComponent> (
        juce::WebBrowserComponent::Options {}
            .withNativeIntegrationEnabled()
            .withResourceProvider ([] (const juce::String& path) { return serveResource (path); }));
    addAndMakeVisible (*webView);

    sizeConstrainer.setSizeLimits (minWidth, minHeight, maxWidth, maxHeight);
    sizeConstrainer.setFixedAspectRatio (aspectRatio);
    setConstrainer (&sizeConstrainer);
    setResizable (true, false);
    setSize (defaultWidth, defaultHeight);

    webView->goToURL (juce::WebBrowserComponent::getResourceProviderRoot());
}

CadenzorEditor::~CadenzorEditor()
{
    setConstrainer (nullptr);
}

void CadenzorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff141210));
}

void CadenzorEditor::resized()
{
    webView->setBounds (getLocalBounds());
}

std::optional<juce::WebBrowserComponent::Resource> CadenzorEditor::serveResource (const juce::String& path)
{
    const auto fileName = path == "/" ? juce::String ("index.html") : path.fromFirstOccurrenceOf ("/", false, false);

    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        if (fileName != BinaryData::originalFilenames[i])
            continue;

        int size = 0;
        const auto* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);
        if (data == nullptr)
            return std::nullopt;

        const auto* bytes = reinterpret_cast<const std::byte*> (data);
        return juce::WebBrowserComponent::Resource { std::vector<std::byte> (bytes, bytes + size),
                                                     mimeTypeFor (fileName) };
    }
    return std::nullopt;
}
