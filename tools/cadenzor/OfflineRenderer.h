#pragma once

#include "SongSource.h"
#include "processor/CadenzorProcessor.h"

#include <functional>

namespace cadenzor
{
/** Runs audio through a processor the way a host would, then removes the reported latency and
    flushes the tail so the result lines up with the input sample for sample. */
class OfflineRenderer
{
public:
    using Progress = std::function<void (double fraction)>;
    /** Runs after every block, where a host's message thread would get its turn. */
    using BlockHook = std::function<void()>;

    OfflineRenderer (CadenzorProcessor& processor, double sampleRate, int numChannels, int blockSize);

    /** The processor is prepared for this rate, channel count and block size. */
    int getLatency() const noexcept { return processor.getLatencySamples(); }

    /** Takes the output as it is made, already lined up with the input: `count` samples of
        `block` from `first` on are the next samples of the result. */
    using Sink = std::function<void (const juce::AudioBuffer<float>& block, int first, int count)>;

    /** Reads the song a block at a time and hands the output to `sink` block by block. */
    void render (SongSource& input, const Sink& sink, const Progress& progress = {}, const BlockHook& afterBlock = {});

private:
    CadenzorProcessor& processor;
    int blockSize;
};
} // namespace cadenzor
