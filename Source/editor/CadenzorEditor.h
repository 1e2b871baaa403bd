#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <optional>

class CadenzorProcessor;

/** The plug-in window: a web view showing the compiled-in page. */
class CadenzorEditor : public juce::AudioProcessorEditor
{
public:
    explicit CadenzorEditor (CadenzorProcessor& processor);
    ~CadenzorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Serves the compiled-in page and fonts to the web view by their file names. */
    static std::optional<juce::WebBrowserComponent::Resource> serveResource (const juce::String& path);

private:
    CadenzorProcessor& processorRef;
    std::unique_ptr<juce::WebBrowserComponent> webView;
    juce::ComponentBoundsConstrainer sizeConstrainer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CadenzorEditor)
};
