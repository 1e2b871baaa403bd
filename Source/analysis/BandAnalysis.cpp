/*
 * Turns one frame of samples into 31 band levels in dB. analyse runs prepare itself, windows and
 * transforms the samples, then averages the power over the bins that bandBins gives for each
 * centre. ListeningPass calls bandBins too, for its own frames.
 */
#include "BandAnalysis.h"

#include "dsp/Tuning.h"

#include <cmath>

namespace cadenzor
{
// With n = 4096 at 48 kHz, a 1000 Hz centre gives edges of 76.02 and 95.78, rounded outwards to
// [76, 96).
BinRange bandBins (double centreHz, int n, double sampleRate) noexcept
{
    auto lo = (int) std::floor (centreHz / thirdOctaveHalfWidth * n / sampleRate);
    if (lo < 2)
        lo = 1;
    auto hi = (int) std::ceil (centreHz * thirdOctaveHalfWidth * n / sampleRate);
    if (hi < lo + 1)
        hi = lo + 1;
    // Applied last, so a band wholly above half the sample rate comes out empty, with hi no
    // greater than lo.
    if (hi > n / 2)
        hi = n / 2;
    return { lo, hi };
}

void BandAnalyser::prepare (int count)
{
    int order = 2;
    while ((1 << order) < count)
        ++order;
    const auto n = 1 << order;
    if (spectrum.getSize() == n)
        return;

    spectrum.prepare (order);
    windowed.assign ((size_t) n, 0.0);
    // The window is the same for every frame of a size: worked out once, not a cosine per sample
    // on every tick of the editor.
    constexpr double twoPi = 6.283185307179586;
    window.resize ((size_t) n);
    for (int j = 0; j < n; ++j)
        window[(size_t) j] = 0.5 - 0.5 * std::cos (twoPi * j / (n - 1));
}

void BandAnalyser::analyse (const float* samples, int count, double sampleRate, BandLevels& levels)
{
    prepare (count);
    const auto n = spectrum.getSize();
    for (int j = 0; j < n; ++j)
        windowed[(size_t) j] = j < count ? window[(size_t) j] * (double) samples[j] : 0.0;
    const auto& power = spectrum.compute (windowed.data());

    for (size_t b = 0; b < levels.size(); ++b)
    {
        const auto [lo, hi] = bandBins (tuning::bandCentreHz[b], n, sampleRate);
        double sum = 0.0;
        for (int k = lo; k < hi; ++k)
            sum += power[(size_t) k];
        // Silence and an empty band both read -200 dB: the divisor stays at least 1 and the
        // logarithm never sees zero.
        levels[b] = 10.0 * std::log10 (sum / std::max (1, hi - lo) + 1e-20);
    }
}
} // namespace cadenzor
