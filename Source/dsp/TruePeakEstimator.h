#pragma once

#include <array>

namespace cadenzor
{
/** Inter-sample peak of a stereo pair by 4-times oversampling: three interpolated points
    between each pair of input samples, from a 12-tap windowed-sinc table. */
class TruePeakEstimator
{
public:
    static constexpr int numPhases = 3;
    static constexpr int numTaps = 12;

    /** The estimate describes the signal this many samples ago. */
    static constexpr int lagSamples = 6;

    TruePeakEstimator() noexcept;

    /** Computes the interpolation table. The table does not depend on the sample rate, and the
        histories are left alone so a re-prepare while playing does not lose the recent peak. */
    void prepare() noexcept;

    /** Takes one sample pair and returns the estimated peak magnitude (linear, never negative)
        of both channels around the sample `lagSamples` ago. */
    double process (double left, double right) noexcept;

private:
    using Taps = std::array<double, numTaps>;
    // Left and right side by side at every tap, so both channels run in one vector register.
    using StereoTaps = std::array<std::array<double, 2>, numTaps>;

    std::array<Taps, numPhases> coefficients {};
    alignas (16) StereoTaps history {};
};
} // namespace cadenzor
