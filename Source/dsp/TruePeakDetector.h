#pragma once

#include <array>
#include <cstddef>

namespace cadenzor
{
/** A careful reading of the inter-sample peak of a stereo pair, for a limiter that must keep
    delivery meters under a ceiling: 4-times oversampling through 32-tap Kaiser-windowed sinc
    phases, as long as the interpolators that those meters (BS.1770 style, resampler based) use.
    A short interpolator reads bright, clipped material up to a dB or more low.

    Real-time safe; the table is built at construction. */
class TruePeakDetector
{
public:
    static constexpr int oversampling = 4;
    static constexpr int numTaps = 32;

    /** The reading describes the signal around this many samples ago. */
    static constexpr int lagSamples = numTaps / 2;

    TruePeakDetector() noexcept;

    /** Forgets the history (silence). */
    void reset() noexcept;

    /** Takes one sample pair and returns the highest magnitude (linear) of both channels between
        the samples `lagSamples` and `lagSamples - 1` ago, that earlier sample included. */
    double process (double left, double right) noexcept;

private:
    using Taps = std::array<double, numTaps>;

    double processChannel (std::size_t channel, double x) noexcept;

    std::array<Taps, oversampling - 1> phases {};
    // Each history is written twice, so the newest numTaps samples always lie contiguously.
    std::array<std::array<double, 2 * numTaps>, 2> histories {};
    std::size_t writeIndex = 0;
};
} // namespace cadenzor
