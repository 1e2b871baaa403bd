#include "BandAnalysis.h"

#include "dsp/Tuning.h"

#include <cmath>

namespace cadenzor
{
BinRange bandBins (double centreHz, int n, double sampleRate) noexcept
{
    auto lo = (int) std::floor (centreHz / thirdOctaveHalfWidth * n / sampleRate);
    if (lo < 2)
        lo = 1;
    auto hi = (int) std::ceil (centreHz * thirdOctaveHalfWidth * n / sampleRate);
    if (hi < lo + 1)
        hi = lo + 1;
    if (hi > n / 2)
        hi = n / 2;
    return { lo, hi };
}

void BandAnalyser::analyse (const float* samples, int count, Fft& fft, double sampleRate, BandLevels& levels)
{
    int order = 1;
    while ((1 << order) < count)
        ++order;
    const auto n = 1 << order;
    if (fft.getSize() != n)
        fft.prepare (order);
    work.resize ((size_t) n);

    // The window is the same for every frame of a size: worked out once, not a cosine per sample
    // on every tick of the editor.
    if (window.size() != (size_t) n)
    {
        constexpr double twoPi = 6.283185307179586;
        window.resize ((size_t) n);
        for (int j = 0; j < n; ++j)
            window[(size_t) j] = 0.5 - 0.5 * std::cos (twoPi * j / (n - 1));
    }
    for (int j = 0; j < n; ++j)
        work[(size_t) j] = { j < count ? window[(size_t) j] * (double) samples[j] : 0.0, 0.0 };
    fft.perform (work.data(), false);

    for (size_t b = 0; b < levels.size(); ++b)
    {
        const auto [lo, hi] = bandBins (tuning::bandCentreHz[b], n, sampleRate);
        double power = 0.0;
        for (int k = lo; k < hi; ++k)
            power += std::norm (work[(size_t) k]);
        levels[b] = 10.0 * std::log10 (power / std::max (1, hi - lo) + 1e-20);
    }
}
} // namespace cadenzor
