#include "FramePublisher.h"

#include "ParameterSync.h"
#include "processor/CadenzorProcessor.h"

#include <cmath>

namespace cadenzor
{
namespace
{
    constexpr double rateBeforePrepare = 48000.0;
} // namespace

FramePublisher::FramePublisher (CadenzorProcessor& p)
    : processor (p)
{
    analyser.prepare (cadenzor::EditorHandOver::scopeSize);
}

juce::var FramePublisher::toRoundedArray (const BandLevels& levels)
{
    juce::Array<juce::var> values;
    values.ensureStorageAllocated ((int) levels.size());
    for (const auto level : levels)
        values.add (roundedBandLevel (level));
    return values;
}

juce::var FramePublisher::tick (bool pageReady, ParameterSync& parameters, int windowWidth)
{
    const auto done = processor.handOver.listenFinished.exchange (false);
    if (! pageReady)
        return {};

    const auto scopeSize = (size_t) cadenzor::EditorHandOver::scopeSize;
    scratchInput.resize (scopeSize, 0.0f);
    scratchOutput.resize (scopeSize, 0.0f);
    processor.handOver.copyScopes (scratchInput.data(), scratchOutput.data());

    const auto hostRate = processor.getSampleRate();
    const auto rate = hostRate > 0.0 ? hostRate : rateBeforePrepare;
    // With the transport stopped the scopes hold still: the spectra of the last tick stand.
    if (! bandsValid || ! juce::exactlyEqual (rate, analysedRate) || scratchInput != inputScope || scratchOutput != outputScope)
    {
        std::swap (scratchInput, inputScope);
        std::swap (scratchOutput, outputScope);
        analyser.analyse (inputScope.data(), (int) scopeSize, rate, inputBands);
        analyser.analyse (outputScope.data(), (int) scopeSize, rate, outputBands);
        analysedRate = rate;
        bandsValid = true;
    }

    // Taken after the scopes: the two locks are never held together.
    const auto values = processor.handOver.takeLiveValues();
    truePeakHold = std::max (truePeakHold - truePeakFallPerFrame, values.tp);

    juce::DynamicObject::Ptr live = new juce::DynamicObject();
    live->setProperty ("inSpec", toRoundedArray (inputBands));
    live->setProperty ("outSpec", toRoundedArray (outputBands));
    live->setProperty ("lufs", values.lufs);
    live->setProperty ("lufsM", values.lufsM);
    live->setProperty ("inLufs", values.inLufs);
    live->setProperty ("tp", truePeakHold);
    live->setProperty ("punch", values.punch);
    live->setProperty ("glue", values.glue);
    live->setProperty ("mbLo", values.mbLo);
    live->setProperty ("mbHi", values.mbHi);
    live->setProperty ("clip", values.clip);
    live->setProperty ("side", values.side);
    live->setProperty ("low", values.low);
    live->setProperty ("high", values.high);
    live->setProperty ("listen", values.listen);
    live->setProperty ("pct", values.pct);
    live->setProperty ("done", done);
    live->setProperty ("louder", values.louder);
    live->setProperty ("rate", rate);
    live->setProperty ("w", windowWidth);

    juce::DynamicObject::Ptr frame = new juce::DynamicObject();
    frame->setProperty ("type", "frame");
    frame->setProperty ("live", live.get());
    const auto changed = parameters.makeParameterObject (false);
    if (! changed.isVoid())
        frame->setProperty ("p", changed);

    auto text = juce::JSON::toString (frame.get(), true);
    if (text == lastFrameText)
    {
        ++stillTicks;
        if (stillTicks > stillFramesAtFullRate && (stillTicks - stillFramesAtFullRate) % stillFrameInterval != 0)
            return {};
    }
    else
    {
        lastFrameText = std::move (text);
        stillTicks = 0;
    }
    return frame.get();
}
} // namespace cadenzor
