// Costs of the chain's heaviest building blocks on their own: the tone curve's convolution and its
// transforms, and the output true-peak meter.
#include "dsp/DualCurveConvolver.h"
#include "dsp/Fft.h"
#include "dsp/TruePeakEstimator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <complex>
#include <random>
#include <vector>

namespace
{
constexpr int sampleRate = 48000;
constexpr int curveLength = 8193;

std::vector<double> randomValues (std::size_t count, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    std::vector<double> values (count);

    for (auto& v : values)
        v = dist (rng);

    return values;
}

// One second of stereo audio through both full-length curves.
void BM_DualCurveConvolver (benchmark::State& state)
{
    cadenzor::DualCurveConvolver convolver;
    convolver.prepare (randomValues (curveLength, 1u), randomValues (curveLength, 2u));
    const auto left = randomValues (sampleRate, 3u);
    const auto right = randomValues (sampleRate, 4u);

    for (auto _ : state)
    {
        double sum = 0.0;

        for (std::size_t n = 0; n < left.size(); ++n)
        {
            const auto out = convolver.processSample (left[n], right[n]);
            sum += out.aLeft + out.aRight + out.bLeft + out.bRight;
        }

        benchmark::DoNotOptimize (sum);
    }

    state.SetItemsProcessed (state.iterations() * sampleRate);
}
BENCHMARK (BM_DualCurveConvolver)->Unit (benchmark::kMillisecond);

// One second as the default master runs it: Air on, so only the full curve is read, in the
// chain's runs of 64 pairs.
void BM_DualCurveConvolverOneCurve (benchmark::State& state)
{
    cadenzor::DualCurveConvolver convolver;
    convolver.prepare (randomValues (curveLength, 1u), randomValues (curveLength, 2u));
    const auto left = randomValues (sampleRate, 3u);
    const auto right = randomValues (sampleRate, 4u);
    constexpr std::size_t run = 64;
    std::vector<double> aLeft (run), aRight (run), bLeft (run), bRight (run);

    for (auto _ : state)
    {
        for (std::size_t first = 0; first + run <= left.size(); first += run)
            convolver.process (left.data() + first, right.data() + first, run, { true, false }, { aLeft.data(), aRight.data(), bLeft.data(), bRight.data() });
        benchmark::DoNotOptimize (aLeft.data());
    }

    state.SetItemsProcessed (state.iterations() * sampleRate);
}
BENCHMARK (BM_DualCurveConvolverOneCurve)->Unit (benchmark::kMillisecond);

void BM_Fft1024 (benchmark::State& state)
{
    cadenzor::Fft fft;
    fft.prepare (10);
    const auto values = randomValues (2 * 1024, 5u);
    std::vector<std::complex<double>> data (1024);

    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = { values[2 * i], values[2 * i + 1] };

    bool inverse = false;

    for (auto _ : state)
    {
        // Alternating directions keeps the data bounded across iterations.
        fft.perform (data.data(), inverse);
        inverse = ! inverse;
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (BM_Fft1024);
} // namespace

// The convolver's transforms: forward and back in order, or through the bit-reversed spectrum.
void BM_FftPair1024 (benchmark::State& state)
{
    cadenzor::Fft fft;
    fft.prepare (10);
    auto re = randomValues (1024, 6u), im = randomValues (1024, 7u);
    const auto inOrder = state.range (0) == 0;

    for (auto _ : state)
    {
        if (inOrder)
        {
            fft.performSplit (re.data(), im.data(), false);
            fft.performSplit (re.data(), im.data(), true);
        }
        else
        {
            fft.forwardToBitReversed (re.data(), im.data());
            fft.inverseFromBitReversed (re.data(), im.data());
        }
        benchmark::ClobberMemory();
    }

    state.SetItemsProcessed (state.iterations());
}
BENCHMARK (BM_FftPair1024)->ArgName ("bitReversed")->Arg (0)->Arg (1);

// The output meter's true-peak reading: one second of loud stereo noise, read once per
// 512-sample block, as the chain reads it. Loud and dense, like a master, so few groups can be
// left out.
void BM_TruePeakEstimator (benchmark::State& state)
{
    cadenzor::TruePeakEstimator meter;
    const auto left = randomValues (sampleRate, 8u);
    const auto right = randomValues (sampleRate, 9u);

    for (auto _ : state)
    {
        double peak = 0.0;
        for (std::size_t n = 0; n < left.size(); ++n)
        {
            meter.push (left[n], right[n]);
            if ((n & 511) == 511)
                peak = std::max (peak, meter.takePeak());
        }
        benchmark::DoNotOptimize (peak);
    }

    state.SetItemsProcessed (state.iterations() * sampleRate);
}
BENCHMARK (BM_TruePeakEstimator)->Unit (benchmark::kMicrosecond);
