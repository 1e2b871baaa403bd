/*
 * Appends a processor's callbacks to plain lists, one per kind, so order is kept within a kind but
 * not between kinds.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <utility>
#include <vector>

namespace cadenzor::test
{
/** What a host sees of the processor: parameter changes, gestures and latency reports. */
struct RecordingListener : juce::AudioProcessorListener
{
    std::vector<int> latencies;
    // Parameter index with its normalised value (0 to 1), not raw units; repeats are kept.
    std::vector<std::pair<int, float>> changes;
    std::vector<int> gestureBegins, gestureEnds;
    juce::AudioProcessor* processor = nullptr;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override { changes.emplace_back (index, value); }
    void audioProcessorChanged (juce::AudioProcessor* p, const ChangeDetails& details) override
    {
        // Program and parameter-info changes arrive here too and must not add an entry. The
        // details carry only a flag, so the figure comes from the processor.
        if (details.latencyChanged)
            latencies.push_back (p->getLatencySamples());
    }
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { gestureBegins.push_back (index); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { gestureEnds.push_back (index); }
};
} // namespace cadenzor::test
