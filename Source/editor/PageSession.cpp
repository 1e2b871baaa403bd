#include "PageSession.h"

#include "PageConnection.h"
#include "processor/CadenzorProcessor.h"

namespace cadenzor
{
PageSession::PageSession (CadenzorProcessor& processor, PageConnection& c)
    : connection (c)
    , parameters (processor.parameters)
    , handler (processor, parameters, c)
    , frames (processor)
{
}

void PageSession::timerTick()
{
    // A page nobody can see gets no frames, and the tick does none of their work. What it would
    // have said is not lost: a finished pass, a peak and a parameter that moved meanwhile all
    // reach the page with the first frame once it shows again. The web engine does not always
    // learn that its window went out of sight, so the page is told, and stops drawing.
    const auto showing = connection.isPageShowing();
    if (handler.isPageReady() && showing != pageKnowsItIsShown)
    {
        juce::DynamicObject::Ptr notice = new juce::DynamicObject();
        notice->setProperty ("type", "visibility");
        notice->setProperty ("shown", showing);
        connection.sendToPage (notice.get());
        pageKnowsItIsShown = showing;
    }
    if (! showing)
        return;
    const auto frame = frames.tick (handler.isPageReady(), parameters, connection.getWindowWidth());
    if (! frame.isVoid())
        connection.sendToPage (frame);
}
} // namespace cadenzor
