#pragma once

#include "dsp/RealPowerSpectrum.h"

#include <array>
#include <cmath>
#include <vector>

namespace cadenzor
{
/** Third-octave half-width factor, 2^(1/6). */
inline constexpr double thirdOctaveHalfWidth = 1.122462048309373;

/** FFT bin range [lo, hi) of the band centred on fc for an n-point transform at fs. Bin 0 is never
    used and no band reaches past bin n / 2 - 1. */
struct BinRange
{
    int lo, hi;
};
BinRange bandBins (double centreHz, int n, double sampleRate) noexcept;

using BandLevels = std::array<double, 31>;

/** A band level as the page and the reports show it: to a tenth of a dB, which is finer than the
    ear tells apart and keeps the messages and files short. */
inline double roundedBandLevel (double levelDb) noexcept { return std::round (levelDb * 10.0) / 10.0; }

/** Band levels in dB (mean bin power, no full-scale normalisation) of `count` mono samples under
    a symmetric Hann window, zero-padded to a power of two. Prepares its transform and window
    for the first size and again when the size changes, which allocates. */
class BandAnalyser
{
public:
    /** Sizes everything for frames of `count` samples ahead of the first, so that one does not
        allocate. */
    void prepare (int count);

    void analyse (const float* samples, int count, double sampleRate, BandLevels& levels);

private:
    RealPowerSpectrum spectrum;
    std::vector<double> window, windowed;
};

/** A whole file's spectrum, as the tool's analysis and a reference track both measure it: the
    band power of the mid signal averaged over frames of `frameLength` samples, one every
    `frameSpacing` samples (half the material), counting only frames some sample follows. */
class SpectrumAverage
{
public:
    static constexpr int frameLength = 4096;
    static constexpr int frameSpacing = 8192;

    void add (const BandLevels& frameLevels) noexcept
    {
        for (size_t b = 0; b < powerSums.size(); ++b)
            powerSums[b] += std::pow (10.0, frameLevels[b] / 10.0);
        ++frames;
    }

    /** In dB; -200 dB in every band before a frame was added. */
    BandLevels levels() const noexcept
    {
        BandLevels result {};
        for (size_t b = 0; b < result.size(); ++b)
            result[b] = frames == 0 ? -200.0 : 10.0 * std::log10 (powerSums[b] / frames + 1e-20);
        return result;
    }

private:
    BandLevels powerSums {};
    int frames = 0;
};
} // namespace cadenzor
