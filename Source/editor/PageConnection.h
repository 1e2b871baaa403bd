#pragma once

#include <juce_core/juce_core.h>

namespace cadenzor
{
/** What the page's message logic needs from the window around it. The editor provides it over
    the web view; tests provide it without a browser. */
class PageConnection
{
public:
    virtual ~PageConnection() = default;

    /** Sends one message to the page under "cdzState"; dropped while the page is not visible. */
    virtual void sendToPage (const juce::var& message) = 0;

    /** False while nobody can see the page: the window is closed, hidden or minimised. */
    virtual bool isPageShowing() const = 0;

    /** The window's current width in pixels. */
    virtual int getWindowWidth() const = 0;

    /** Resizes the window where it stands. */
    virtual void resizeWindow (int width, int height) = 0;

    /** Opens the reference file dialog, closing one that is still open. */
    virtual void chooseReferenceFile() = 0;
};
} // namespace cadenzor
