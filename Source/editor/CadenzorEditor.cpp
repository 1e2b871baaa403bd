#include "CadenzorEditor.h"

#include "EditorLayout.h"
#include "ResourceProvider.h"
#include "WebViewLibraries.h"
#include "processor/CadenzorProcessor.h"
#include "reference/ReferenceLoader.h"

namespace
{
// 1000 / 16 gives at most about 62 ticks a second.
constexpr int frameIntervalMs = 16;
constexpr juce::uint32 pageBackground = 0xff08070a; // the page's own near-black
constexpr juce::uint32 noticeText = 0xffe8e4ee;
constexpr const char* pageEventId = "cdz";
constexpr const char* pluginEventId = "cdzState";
} // namespace

CadenzorEditor::CadenzorEditor (CadenzorProcessor& p)
    : juce::AudioProcessorEditor (p)
    , session (p, *this)
{
    namespace layout = cadenzor::layout;

    if (cadenzor::keepWebViewLibrariesLoaded())
    {
        // WebView2 by default keeps its user data beside the host's executable, where writing is
        // often not allowed, hence the folder under temp. The background colour shows until the
        // page has painted.
        const auto webView2 = juce::WebBrowserComponent::Options::WinWebView2 {}
                                  .withUserDataFolder (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("CadenzorWebView"))
                                  .withStatusBarDisabled()
                                  .withBackgroundColour (juce::Colour (pageBackground));

        webView = std::make_unique<juce::WebBrowserComponent> (
            juce::WebBrowserComponent::Options {}
                .withNativeIntegrationEnabled()
                .withKeepPageLoadedWhenBrowserIsHidden()
                .withEventListener (pageEventId, [this] (const juce::var& message)
                                    { session.handleUiEvent (message); })
                .withResourceProvider ([] (const juce::String& path)
                                       { return cadenzor::serveResource (path); })
                .withWinWebView2Options (webView2));
        addAndMakeVisible (*webView);
        webView->goToURL (juce::WebBrowserComponent::getResourceProviderRoot());
    }
    else
    {
        showMissingEngineNotice();
    }

    // The page draws its own resize grip, so the host resizes without a corner component.
    sizeConstrainer.setFixedAspectRatio ((double) layout::designWidth / (double) layout::designHeight);
    // Both limits have the design's shape (768 / 528 = 1600 / 1100 = 1280 / 880), so clamping to
    // them never fights the fixed ratio.
    sizeConstrainer.setSizeLimits (layout::minimumWidth, layout::minimumHeight, layout::maximumWidth, layout::maximumHeight);
    setConstrainer (&sizeConstrainer);
    setResizable (true, false);
    // Calls resized() at once, so the browser or the notice must exist by now to receive its
    // bounds.
    setSize (layout::defaultWidth, layout::defaultHeight);

    // Without a page there is nobody to send frames to.
    if (webView != nullptr)
        startTimer (frameIntervalMs);
}

CadenzorEditor::~CadenzorEditor()
{
    // The Timer base would stop itself only after the session and the browser are already
    // destroyed.
    stopTimer();
    // A host must never be left inside a gesture that a closed window can no longer end.
    session.endOpenGestures();
    // The base class holds a plain pointer to sizeConstrainer, a member that is destroyed before
    // it.
    setConstrainer (nullptr);
}

void CadenzorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (pageBackground));
}

void CadenzorEditor::resized()
{
    if (webView != nullptr)
        webView->setBounds (getLocalBounds());
    // At 960 x 660 the margins are 96 and 110 a side, which leaves the notice 768 x 440.
    if (notice != nullptr)
        notice->setBounds (getLocalBounds().reduced (getWidth() / 10, getHeight() / 6));
}

void CadenzorEditor::showMissingEngineNotice()
{
    notice = std::make_unique<juce::TextEditor>();
    notice->setMultiLine (true, true);
    notice->setReadOnly (true);
    notice->setCaretVisible (false);
    notice->setScrollbarsShown (false);
    notice->setFont (juce::FontOptions (18.0f));
    notice->setColour (juce::TextEditor::backgroundColourId, juce::Colour (pageBackground));
    notice->setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    notice->setColour (juce::TextEditor::textColourId, juce::Colour (noticeText));
    // Text takes the font and colour in force when it is inserted, so it goes in after both are
    // set.
    notice->setText (cadenzor::missingWebEngineNotice(), false);
    addAndMakeVisible (*notice);
}

std::optional<juce::WebBrowserComponent::Resource> CadenzorEditor::serveResource (const juce::String& path)
{
    return cadenzor::serveResource (path);
}

void CadenzorEditor::timerCallback()
{
    session.timerTick();
}

void CadenzorEditor::sendToPage (const juce::var& message)
{
    // The browser component stays visible inside a hidden window, so this also reaches a page
    // nobody can see; the session sends such a page only the news that it is out of sight.
    if (webView != nullptr)
        webView->emitEventIfBrowserIsVisible (pluginEventId, message);
}

bool CadenzorEditor::isPageShowing() const
{
    // Also false while the window is minimised.
    return webView != nullptr && webView->isShowing();
}

void CadenzorEditor::resizeWindow (int width, int height)
{
    // setBounds does not consult the constrainer, so the size must arrive already within the
    // limits and in shape.
    setBounds (getX(), getY(), width, height);
}

void CadenzorEditor::chooseReferenceFile()
{
    // Replacing the chooser closes the dialog of an earlier request without a result.
    referenceChooser = std::make_unique<juce::FileChooser> ("Choose a reference track", juce::File(), cadenzor::referenceFilePatterns, true);
    // The chooser has to outlive this call, hence the member. Cancelling also runs the callback,
    // with an empty File.
    referenceChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                   [this] (const juce::FileChooser& chooser)
                                   { session.loadReferenceTrack (chooser.getResult()); });
}
