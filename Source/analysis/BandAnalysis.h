#pragma once

#include "dsp/Fft.h"

#include <array>
#include <cmath>
#include <complex>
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
    a symmetric Hann window. Re-prepares `fft` and the window when the size changes, which
    allocates. */
class BandAnalyser
{
public:
    void analyse (const float* samples, int count, Fft& fft, double sampleRate, BandLevels& levels);

private:
    std::vector<std::complex<double>> work;
    std::vector<double> window;
};
} // namespace cadenzor
