#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <vector>

// Signal makers and measures shared by the tests. They work on plain sample sequences (vectors,
// arrays or a channel's read pointer), so the dsp tests need nothing from JUCE.
namespace cadenzor::test
{
inline constexpr double pi = std::numbers::pi;

inline double gainToDb (double gain) { return 20.0 * std::log10 (std::max (gain, 1e-12)); }
inline double dbToGain (double db) { return std::pow (10.0, db / 20.0); }

/** RMS of samples [from, to), in double whatever the samples are stored in. */
template <typename Samples>
double rms (const Samples& samples, std::size_t from, std::size_t to)
{
    double sum = 0.0;
    for (auto i = from; i < to; ++i)
        sum += (double) samples[i] * (double) samples[i];
    return to > from ? std::sqrt (sum / (double) (to - from)) : 0.0;
}

template <typename Samples>
double rms (const Samples& samples)
{
    return rms (samples, 0, samples.size());
}

inline std::vector<double> sine (double hz, double sampleRate, std::size_t length, double amplitude = 1.0, double phase = 0.0)
{
    std::vector<double> samples (length);
    for (std::size_t n = 0; n < length; ++n)
        samples[n] = amplitude * std::sin (2.0 * pi * hz * (double) n / sampleRate + phase);
    return samples;
}

/** Uniform white noise in [-amplitude, amplitude), the same for the same seed. */
inline std::vector<double> whiteNoise (std::size_t length, unsigned seed, double amplitude = 1.0)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> dist (-amplitude, amplitude);
    std::vector<double> samples (length);
    for (auto& x : samples)
        x = dist (rng);
    return samples;
}
} // namespace cadenzor::test
