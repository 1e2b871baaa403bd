#pragma once

#include "analysis/BandAnalysis.h"

#include <juce_core/juce_core.h>

#include <vector>

class CadenzorProcessor;

namespace cadenzor
{
class ParameterSync;

/** Builds the live frame the page draws from: both scopes turned into band spectra, the meter
    values of the last block, a true-peak reading that falls back slowly, and any parameter the
    page has not seen move. Message thread only; holds each of the processor's locks for a copy
    and nothing else. */
class FramePublisher
{
public:
    /** How far the shown true peak falls per frame, in dB (5 dB a second at 16 ms). */
    static constexpr double truePeakFallPerFrame = 0.08;

    /** A frame that says exactly what the last one said (the transport stopped, the meters at
        rest) is sent on every tick for this many ticks, long enough for the page's smoothing to
        settle, and from then on only every stillFrameInterval-th tick. Each frame costs the
        browser engine a message and the page a pass over it, for nothing new. */
    static constexpr int stillFramesAtFullRate = 60;
    static constexpr int stillFrameInterval = 15;

    explicit FramePublisher (CadenzorProcessor& processor);

    /** One timer tick. The finished notice of a listening pass is taken on every tick, so one
        that arrives before the page is ready is never reported. Returns the "frame" message, or
        void while the page is not ready or when a still frame is held back. */
    juce::var tick (bool pageReady, ParameterSync& parameters, int windowWidth);

    double getTruePeakHold() const noexcept { return truePeakHold; }

    /** 31 band levels as a JSON array, each rounded to one decimal, halves away from zero. */
    static juce::var toRoundedArray (const BandLevels& levels);

private:
    CadenzorProcessor& processor;
    BandAnalyser analyser;
    std::vector<float> inputScope, outputScope, scratchInput, scratchOutput;
    bool bandsValid = false;
    BandLevels inputBands {}, outputBands {};
    double analysedRate = 0.0;
    double truePeakHold = -100.0;
    juce::String lastFrameText;
    int stillTicks = 0;
};
} // namespace cadenzor
