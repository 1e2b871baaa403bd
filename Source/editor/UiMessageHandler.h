#pragma once

#include <juce_core/juce_core.h>

class CadenzorProcessor;

namespace cadenzor
{
class PageConnection;
class ParameterSync;

/** Carries out what the page asks for: answers "ready" with "init", turns knob messages into
    parameter gestures, resizes the window, starts and cancels the listening pass, keeps the
    page's view settings and opens the reference dialog. Anything it does not understand is
    ignored without a reply. Message thread only. */
class UiMessageHandler
{
public:
    UiMessageHandler (CadenzorProcessor& processor, ParameterSync& parameters, PageConnection& connection);

    /** One message from the page, as the web bridge delivers it. */
    void handleUiEvent (const juce::var& message);

    /** The reference dialog's result: loads the file, switches the reference on for the host
        and tells the page with "ref". A dismissed dialog, a missing file or a folder does
        nothing at all. */
    void loadReferenceTrack (const juce::File& chosen);

    /** The "ref" message's field holding the reference's 31 band levels, its spectrum (the
        field's name is short for that): the name the bundled page reads them by. */
    static constexpr const char* referenceLevelsField = "spec";

    /** Set by the page's first "ready" and never cleared. */
    bool isPageReady() const noexcept { return pageReady; }

private:
    void sendInit();
    void resize (const juce::var& requestedWidth);

    CadenzorProcessor& processor;
    ParameterSync& parameters;
    PageConnection& connection;
    bool pageReady = false;

    JUCE_DECLARE_NON_COPYABLE (UiMessageHandler)
};
} // namespace cadenzor
