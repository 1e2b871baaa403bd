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
    const auto frame = frames.tick (handler.isPageReady(), parameters, connection.getWindowWidth());
    if (! frame.isVoid())
        connection.sendToPage (frame);
}
} // namespace cadenzor
