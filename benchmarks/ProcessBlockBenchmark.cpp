// Real-time factor of the whole chain: seconds of stereo audio processed per second of CPU.
#include "processor/CadenzorProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

namespace
{
constexpr int blockSize = 512;

enum class Setup
{
    defaults,
    streamingSafe,
    everything,
    offline // the defaults as the command-line tool renders them: no editor, nothing to watch
};

void configure (CadenzorProcessor& p, Setup setup)
{
    auto set = [&p] (const char* id, float raw)
    {
        auto* parameter = p.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (raw));
    };

    if (setup == Setup::streamingSafe)
    {
        set ("ceilMode", 1.0f);
        set ("target", 2.0f);
    }
    else if (setup == Setup::everything)
    {
        // Every stage and check running, every trim away from neutral.
        for (const auto& [id, value] : std::initializer_list<std::pair<const char*, float>> {
                 { "loudness", 1.0f }, { "lowEnd", 1.5f }, { "width", 20.0f }, { "air", 1.0f }, { "tW", 0.5f }, { "tA", 0.5f }, { "tC", 0.6f }, { "tG", 0.4f }, { "tO", -0.5f }, { "ceilMode", 1.0f }, { "dither", 1.0f }, { "clip", 0.3f }, { "tilt", 1.0f }, { "presence", 1.0f }, { "match", 50.0f }, { "punch", 40.0f }, { "tguard", 50.0f }, { "monoBelow", 120.0f }, { "delta", 1.0f }, { "check", 2.0f } })
            set (id, value);
    }
}

void processBlockBenchmark (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto rate = (double) state.range (0);
    const auto setup = (Setup) state.range (1);

    CadenzorProcessor processor;
    configure (processor, setup);
    processor.offline().setUnwatched (setup == Setup::offline);
    processor.prepareToPlay (rate, blockSize);

    // A second of noise played in a loop; copying a block in costs next to nothing.
    juce::AudioBuffer<float> source (2, (int) rate);
    juce::Random random (1);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < source.getNumSamples(); ++i)
            source.setSample (ch, i, 0.5f * (random.nextFloat() * 2.0f - 1.0f));

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    int start = 0;
    for (auto _ : state)
    {
        if (start + blockSize > source.getNumSamples())
            start = 0;
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, source, ch, start, blockSize);
        start += blockSize;
        processor.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
    }

    const auto audioSeconds = (double) state.iterations() * blockSize / rate;
    state.counters["realtime_x"] = benchmark::Counter (audioSeconds, benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (processBlockBenchmark)
    ->ArgNames ({ "rate", "setup" })
    ->ArgsProduct ({ { 44100, 48000, 96000 }, { (int) Setup::defaults, (int) Setup::streamingSafe, (int) Setup::everything, (int) Setup::offline } })
    ->Unit (benchmark::kMicrosecond)
    ->MinTime (1.0);

BENCHMARK_MAIN();
