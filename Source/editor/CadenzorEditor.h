#pragma once

#include "PageConnection.h"
#include "PageSession.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <optional>

class CadenzorProcessor;

/** The plug-in window: a web view showing the compiled-in page, which talks to the plug-in
    through small JSON messages. The window keeps the page's 16 : 11 shape at every size. */
class CadenzorEditor : public juce::AudioProcessorEditor,
                       private juce::Timer,
                       private cadenzor::PageConnection
{
public:
    explicit CadenzorEditor (CadenzorProcessor& processor);
    ~CadenzorEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Serves the compiled-in page and fonts to the web view by their file names. */
    static std::optional<juce::WebBrowserComponent::Resource> serveResource (const juce::String& path);

    /** The page's browser; null when the system has no web engine to show it with. */
    juce::WebBrowserComponent* getWebView() const noexcept { return webView.get(); }

    /** What the window says instead of the page when there is no web engine; empty otherwise. */
    juce::String getNoticeText() const { return notice != nullptr ? notice->getText() : juce::String(); }

    /** The message logic behind the page. */
    const cadenzor::PageSession& getSession() const noexcept { return session; }

private:
    void timerCallback() override;

    void sendToPage (const juce::var& message) override;
    bool isPageShowing() const override;
    int getWindowWidth() const override { return getWidth(); }
    void resizeWindow (int width, int height) override;
    void chooseReferenceFile() override;

    void showMissingEngineNotice();

    std::unique_ptr<juce::WebBrowserComponent> webView;
    // Read-only but selectable, so the install command can be copied.
    std::unique_ptr<juce::TextEditor> notice;
    // Destroyed before the web view and after the session: closing the window closes an open
    // dialog, whose callback then never runs.
    std::unique_ptr<juce::FileChooser> referenceChooser;
    juce::ComponentBoundsConstrainer sizeConstrainer;
    cadenzor::PageSession session;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CadenzorEditor)
};
