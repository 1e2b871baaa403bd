#pragma once

#include <array>
#include <cstddef>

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

    std::array<Taps, numPhases> coefficients {};
    // Left and right side by side at every slot, so both channels run in one vector register.
    // Each pair is written twice, so the newest numTaps pairs always lie contiguously, newest
    // first, without moving the history every sample.
    alignas (16) std::array<std::array<double, 2>, 2 * numTaps> history {};
    std::size_t newest = 0;
};
} // namespace cadenzor
