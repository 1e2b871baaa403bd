#include "TruePeakEstimator.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace cadenzor
{
namespace
{
    constexpr double pi = 3.14159265358979323846;

    /** Half-width of the raised-cosine window, in samples; a little wider than the taps reach so
        the outermost taps keep some weight. */
    constexpr double windowHalfWidth = 6.5;

    /** The tap whose sample sits just before the interpolated points. */
    constexpr int centreTap = 5;

    double windowedSinc (double x) noexcept
    {
        const auto sinc = std::abs (x) < 1e-9 ? 1.0 : std::sin (pi * x) / (pi * x);
        const auto window = 0.5 + 0.5 * std::cos (pi * x / windowHalfWidth);
        return sinc * window;
    }
} // namespace

TruePeakEstimator::TruePeakEstimator() noexcept
{
    prepare();
}

void TruePeakEstimator::prepare() noexcept
{
    for (std::size_t p = 0; p < coefficients.size(); ++p)
    {
        const auto fraction = static_cast<double> (p + 1) / 4.0;
        auto& taps = coefficients[p];
        double sum = 0.0;

        for (std::size_t j = 0; j < taps.size(); ++j)
        {
            taps[j] = windowedSinc (static_cast<double> (j) - centreTap - fraction);
            sum += taps[j];
        }

        // Unit gain at 0 Hz for every phase, so DC and slow signals read their true level.
        for (auto& t : taps)
            t /= sum;
    }
}

double TruePeakEstimator::process (double left, double right) noexcept
{
    newest = (newest == 0 ? (std::size_t) numTaps : newest) - 1;
    history[newest] = { left, right };
    history[newest + numTaps] = { left, right };

    // window[j] is the pair j samples before the newest.
    const auto* window = history.data() + newest;
    const auto& centre = window[static_cast<std::size_t> (lagSamples)];
    double peakLeft = std::abs (centre[0]), peakRight = std::abs (centre[1]);

    // The three phases in one walk over the window, left and right side by side in one vector
    // register: three independent sums keep the processor busy where one phase at a time waited
    // on each addition. Each is summed in tap order, so the estimate is exactly what it was.
    using Pair = juce::dsp::SIMDRegister<double>;
    static_assert (Pair::SIMDNumElements == 2);
    std::array<Pair, numPhases> sums { Pair (0.0), Pair (0.0), Pair (0.0) };
    for (std::size_t j = 0; j < (std::size_t) numTaps; ++j)
    {
        const auto pair = Pair::fromRawArray (window[j].data());
        for (std::size_t p = 0; p < (std::size_t) numPhases; ++p)
            sums[p] += pair * coefficients[p][j];
    }

    for (const auto& v : sums)
    {
        peakLeft = std::max (peakLeft, std::abs (v.get (0)));
        peakRight = std::max (peakRight, std::abs (v.get (1)));
    }

    return std::max (peakLeft, peakRight);
}
} // namespace cadenzor
