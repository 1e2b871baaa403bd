// What "Click To Master Now!" costs after its 30 s listen: the refinement of the fitted gain,
// which masters the listened stretch again (up to three times) on the worker thread before the
// fit is published. The processor's 66 ms timer wakes the worker, so up to one tick comes on top.
#include "chain/GainRefinement.h"
#include "chain/MasterChain.h"

#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace
{
enum class Material
{
    bassHeavy, // a kick and a bass line the dynamics take well over a dB from
    noise      // broadband noise in phrases, which the dynamics barely touch
};

struct Stretch
{
    std::vector<float> left, right;
};

Stretch makeStretch (Material material, double rate, double seconds)
{
    Stretch s;
    const auto length = (std::size_t) (seconds * rate);
    s.left.resize (length);
    s.right.resize (length);
    juce::Random random (3);
    constexpr auto pi = std::numbers::pi;
    for (std::size_t i = 0; i < length; ++i)
    {
        const auto t = (double) i / rate;
        double x = 0.0, y = 0.0;
        if (material == Material::bassHeavy)
        {
            const auto beat = std::fmod (t, 0.5);
            const auto kick = std::exp (-beat * 18.0) * std::sin (2.0 * pi * (50.0 + 80.0 * std::exp (-beat * 30.0)) * beat);
            const auto bass = (0.7 + 0.3 * std::sin (2.0 * pi * 0.5 * t)) * std::sin (2.0 * pi * 45.0 * t);
            x = y = 0.3 * bass + 0.6 * kick;
            x += 0.02 * (random.nextFloat() * 2.0f - 1.0f);
            y += 0.02 * (random.nextFloat() * 2.0f - 1.0f);
        }
        else
        {
            const auto phrase = 0.6 + 0.4 * std::sin (2.0 * pi * 0.25 * t);
            x = phrase * 0.2 * (random.nextFloat() * 2.0f - 1.0f);
            y = phrase * 0.2 * (random.nextFloat() * 2.0f - 1.0f);
        }
        s.left[i] = (float) x;
        s.right[i] = (float) y;
    }
    return s;
}

void refinementBenchmark (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const auto rate = (double) state.range (0);
    const auto stretch = makeStretch ((Material) state.range (1), rate, 30.0);

    cadenzor::GainRefinement::Input input;
    input.left = stretch.left.data();
    input.right = stretch.right.data();
    input.length = (int) stretch.left.size();
    input.sampleRate = rate;
    input.fittedGainDb = 4.0; // as the defaults would fit a mix at about -17 LUFS

    int tries = 0;
    for (auto _ : state)
    {
        // The worker's copy of the recording, then the tries.
        std::vector<float> left (stretch.left), right (stretch.right);
        input.left = left.data();
        input.right = right.data();
        const auto result = cadenzor::GainRefinement::refine (input);
        tries = result.tries;
        benchmark::DoNotOptimize (result.gainDb);
    }
    state.counters["tries"] = tries;
}
} // namespace

BENCHMARK (refinementBenchmark)
    ->ArgNames ({ "rate", "material" })
    ->ArgsProduct ({ { 44100, 48000 }, { (int) Material::bassHeavy, (int) Material::noise } })
    ->Unit (benchmark::kMillisecond)
    ->Iterations (5);
