// The editor's 16 ms tick on the message thread: the two 4096-point spectra of the scopes, the
// band analysis and the frame object, serialised as the web view sends it.
#include "editor/FramePublisher.h"
#include "editor/ParameterSync.h"
#include "processor/CadenzorProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

namespace
{
void editorTickBenchmark (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;

    CadenzorProcessor processor;
    processor.prepareToPlay (rate, blockSize);
    // Two seconds of noise, so the scopes and meters hold music-like values.
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::Random random (1);
    juce::MidiBuffer midi;
    for (int block = 0; block < (int) (2.0 * rate) / blockSize; ++block)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                buffer.setSample (ch, i, 0.3f * (random.nextFloat() * 2.0f - 1.0f));
        processor.processBlock (buffer, midi);
    }

    cadenzor::ParameterSync parameters (processor.parameters);
    cadenzor::FramePublisher publisher (processor);
    for (auto _ : state)
    {
        const auto frame = publisher.tick (true, parameters, 1280);
        auto text = juce::JSON::toString (frame, true);
        benchmark::DoNotOptimize (text);
    }
}
} // namespace

BENCHMARK (editorTickBenchmark)->Unit (benchmark::kMicrosecond)->MinTime (1.0);
