#include "OfflineRenderer.h"

namespace cadenzor
{
OfflineRenderer::OfflineRenderer (CadenzorProcessor& p, double sampleRate, int numChannels, int block)
    : processor (p)
    , blockSize (block)
{
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    processor.setBusesLayout (layout);
    processor.setRateAndBufferSizeDetails (sampleRate, blockSize);
    processor.setNonRealtime (true);
    // No editor watches a render here, and the monitoring stays as the caller set it.
    processor.offline().setUnwatched (true);
    processor.prepareToPlay (sampleRate, blockSize);
}

void OfflineRenderer::render (SongSource& input, const Sink& sink, const Progress& progress, const BlockHook& afterBlock)
{
    const auto numChannels = input.getNumChannels();
    const auto length = input.getLength();
    const auto latency = getLatency();
    const auto total = length + latency;

    juce::AudioBuffer<float> block (numChannels, blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < total; start += blockSize)
    {
        const auto n = juce::jmin (blockSize, total - start);
        block.setSize (numChannels, n, false, false, true);
        block.clear();
        const auto fromInput = juce::jlimit (0, n, length - start);
        if (fromInput > 0)
            input.read (block, start, fromInput);

        processor.processBlock (block, midi);
        if (afterBlock)
            afterBlock();

        // Output sample t belongs to input sample t - latency.
        const auto firstKept = juce::jmax (start, latency);
        const auto lastKept = start + n;
        if (lastKept > firstKept)
            sink (block, firstKept - start, lastKept - firstKept);

        if (progress)
            progress ((double) (start + n) / (double) total);
    }
}
} // namespace cadenzor
