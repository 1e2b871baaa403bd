#pragma once

#include "FramePublisher.h"
#include "ParameterSync.h"
#include "UiMessageHandler.h"

namespace cadenzor
{
class PageConnection;

/** Everything the editor says to and hears from its page, without the browser: the message
    handler, the frame publisher and the parameter bookkeeping they share. The editor owns one
    and gives it the web view as its connection. Message thread only. */
class PageSession
{
public:
    PageSession (CadenzorProcessor& processor, PageConnection& connection);

    /** A message from the page. */
    void handleUiEvent (const juce::var& message) { handler.handleUiEvent (message); }

    /** The 16 ms tick: sends a frame once the page is ready, while it is showing. */
    void timerTick();

    /** The reference dialog's result. */
    void loadReferenceTrack (const juce::File& chosen) { handler.loadReferenceTrack (chosen); }

    /** Ends the gestures the page left open; called when the window closes. */
    void endOpenGestures() { parameters.endOpenGestures(); }

    bool isPageReady() const noexcept { return handler.isPageReady(); }
    bool isGestureOpen (const juce::String& id) const { return parameters.isGestureOpen (id); }

private:
    PageConnection& connection;
    ParameterSync parameters;
    UiMessageHandler handler;
    FramePublisher frames;
    // A page starts out drawing.
    bool pageKnowsItIsShown = true;

    JUCE_DECLARE_NON_COPYABLE (PageSession)
};
} // namespace cadenzor
