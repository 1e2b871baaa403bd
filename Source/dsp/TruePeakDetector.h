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

    std::array<Taps, oversampling - 1> phases {};
    // Left and right side by side at every slot, so both channels run in one vector register.
    // Each pair is written twice, so the newest numTaps pairs always lie contiguously.
    alignas (16) std::array<std::array<double, 2>, 2 * numTaps> history {};
    std::size_t writeIndex = 0;
};
} // namespace cadenzor
