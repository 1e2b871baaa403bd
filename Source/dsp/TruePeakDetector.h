#pragma once

#include "TruePeakEstimator.h"

#include <array>
#include <cstddef>

namespace cadenzor
{
/** A careful reading of the inter-sample peak of a stereo pair, for a limiter that must keep
    delivery meters under a ceiling. Meters interpolate differently, and on bright, clipped
    material they disagree by up to half a decibel, so the reading is the higher of two 4-times
    oversampled interpolations of the same points:
    - 32-tap Kaiser-windowed sinc phases, which follow the waveform to near the top of the band,
      as resampler-based meters do;
    - the 12-tap phases of TruePeakEstimator, the short interpolator of a BS.1770-style meter,
      which reads crowded top-octave harmonics hotter than the waveform is.

    Real-time safe; the tables are built at construction. */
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
    static constexpr int shortTaps = TruePeakEstimator::numTaps;
    using ShortTaps = std::array<double, shortTaps>;

    /** The window position (oldest first) of the short phases' first tap, so that they
        interpolate the same points as the long ones. */
    static constexpr int shortStart = numTaps - 1 - (lagSamples - TruePeakEstimator::lagSamples) - (shortTaps - 1);
    static_assert (shortStart >= 0 && shortTaps % 2 == 0 && numTaps % 2 == 0);

    std::array<Taps, oversampling - 1> phases {};
    std::array<ShortTaps, oversampling - 1> shortPhases {};
    // Left and right side by side at every slot, so both channels run in one vector register.
    // Each pair is written twice, so the newest numTaps pairs always lie contiguously.
    alignas (16) std::array<std::array<double, 2>, 2 * numTaps> history {};
    std::size_t writeIndex = 0;
};
} // namespace cadenzor
