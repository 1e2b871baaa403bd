#include "UiMessageHandler.h"

#include "EditorLayout.h"
#include "FramePublisher.h"
#include "PageConnection.h"
#include "ParameterSync.h"
#include "processor/CadenzorProcessor.h"
#include "processor/Parameters.h"
#include "reference/ReferenceLoader.h"

#include <cmath>

namespace cadenzor
{
UiMessageHandler::UiMessageHandler (CadenzorProcessor& p, ParameterSync& sync, PageConnection& c)
    : processor (p)
    , parameters (sync)
    , connection (c)
{
}

void UiMessageHandler::handleUiEvent (const juce::var& message)
{
    const auto type = message["t"].toString();

    if (type == "ready")
    {
        pageReady = true;
        sendInit();
    }
    else if (type == "begin")
    {
        parameters.beginGesture (message["id"].toString());
    }
    else if (type == "end")
    {
        parameters.endGesture (message["id"].toString());
    }
    else if (type == "set")
    {
        parameters.setFromPage (message["id"].toString(), (double) message["v"]);
    }
    else if (type == "resize")
    {
        resize (message["w"]);
    }
    else if (type == "master")
    {
        processor.startMaster (CadenzorProcessor::AfterTheListen::glideToSignature);
    }
    else if (type == "cancel")
    {
        processor.handOver.listenCancelRequest.exchange (true);
    }
    else if (type == "ui")
    {
        // Opaque here: stored as it came and handed back in the next "init".
        processor.uiState = message["data"].toString();
    }
    else if (type == "loadRef")
    {
        connection.chooseReferenceFile();
    }
}

void UiMessageHandler::sendInit()
{
    juce::DynamicObject::Ptr init = new juce::DynamicObject();
    init->setProperty ("type", "init");
    init->setProperty ("p", parameters.makeParameterObject (true));
    init->setProperty ("ui", processor.uiState.get());
    init->setProperty ("refName", processor.getReferenceName());
    init->setProperty ("hasRef", processor.hasReferenceTrack());
    connection.sendToPage (init.get());
}

void UiMessageHandler::resize (const juce::var& requestedWidth)
{
    // Limited as a double first: a width beyond any int is as much too wide as 5000 is.
    auto width = (double) requestedWidth;
    if (! std::isfinite (width))
        width = 0.0;
    const auto w = (int) std::trunc (juce::jlimit ((double) layout::minimumWidth, (double) layout::maximumWidth, width));
    connection.resizeWindow (w, layout::heightForWidth (w));
}

void UiMessageHandler::loadReferenceTrack (const juce::File& chosen)
{
    if (chosen.getFullPathName().isEmpty() || ! chosen.existsAsFile())
        return;

    const ReferenceLoader loader;
    auto loaded = loader.load (chosen, processor.getChainSampleRate());
    const auto ok = loaded.ok();

    if (ok)
        processor.installReference (std::move (loaded.track), chosen.getFileNameWithoutExtension(), loaded.spectrum);

    juce::DynamicObject::Ptr message = new juce::DynamicObject();
    message->setProperty ("type", "ref");
    message->setProperty ("ok", ok);
    message->setProperty ("name", processor.getReferenceName());
    message->setProperty ("error", loaded.error);
    // The reference's 31 band levels, for the page to draw beside the master's spectrum.
    if (ok)
        message->setProperty (referenceLevelsField, FramePublisher::toRoundedArray (processor.getReferenceSpectrum()));

    if (ok)
    {
        // A new reference is meant to be heard: switched on for the host as one gesture.
        if (auto* reference = processor.parameters.getParameter (parameterId ("ref")))
        {
            reference->beginChangeGesture();
            reference->setValueNotifyingHost (1.0f);
            reference->endChangeGesture();
        }
    }

    connection.sendToPage (message.get());
}
} // namespace cadenzor
