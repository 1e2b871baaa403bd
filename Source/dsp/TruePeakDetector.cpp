#include "TruePeakDetector.h"

#include "CpuClones.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace cadenzor
{
namespace
{
    constexpr double pi = 3.14159265358979323846;

    /** Stop-band depth of the window: about 70 dB, so out-of-band images barely move a reading. */
    constexpr double kaiserBeta = 7.0;

    double besselI0 (double x) noexcept
    {
        // The power series converges quickly for the arguments a window needs.
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 40; ++k)
        {
            term *= (x / (2.0 * k)) * (x / (2.0 * k));
            sum += term;
        }
        return sum;
    }

    double kaiserWindowedSinc (double t, double halfWidth) noexcept
    {
        const auto ratio = t / halfWidth;
        if (std::abs (ratio) >= 1.0)
            return 0.0;
        const auto sinc = std::abs (t) < 1e-12 ? 1.0 : std::sin (pi * t) / (pi * t);
        return sinc * besselI0 (kaiserBeta * std::sqrt (1.0 - ratio * ratio)) / besselI0 (kaiserBeta);
    }
} // namespace

TruePeakDetector::TruePeakDetector() noexcept
{
    // Tap j multiplies the sample j steps before the newest in a window running oldest to
    // newest; phase p interpolates (p + 1) / 4 of the way from the sample lagSamples ago to the
    // one after it.
    constexpr double halfWidth = numTaps / 2.0 + 0.5;
    for (std::size_t p = 0; p < phases.size(); ++p)
    {
        const auto fraction = (double) (p + 1) / oversampling;
        auto& taps = phases[p];
        double sum = 0.0;
        for (std::size_t j = 0; j < taps.size(); ++j)
        {
            // Window position j holds the sample (numTaps - 1 - j) steps ago.
            const auto samplesAgo = (double) (numTaps - 1) - (double) j;
            const auto t = (lagSamples - fraction) - samplesAgo;
            taps[j] = kaiserWindowedSinc (t, halfWidth);
            sum += taps[j];
        }
        for (auto& t : taps)
            t /= sum; // unit gain at 0 Hz

        // The short interpolator's point `fraction` after the sample lagSamples ago is its own
        // point 1 - fraction before the sample one nearer, its tap k on the sample k steps before
        // its newest: here the sample k + (lagSamples - its lag) steps ago.
        const auto shortTapsNewestFirst = TruePeakEstimator::tapsFor (1.0 - fraction);
        for (std::size_t k = 0; k < shortTapsNewestFirst.size(); ++k)
            shortPhases[p][(std::size_t) shortTaps - 1 - k] = shortTapsNewestFirst[k];
    }
}

void TruePeakDetector::reset() noexcept
{
    history.fill ({ 0.0, 0.0 });
    writeIndex = 0;
}

CADENZOR_CLONE_FOR_AVX2_FMA double TruePeakDetector::process (double left, double right) noexcept
{
    history[writeIndex] = { left, right };
    history[writeIndex + numTaps] = { left, right };

    // The newest numTaps pairs, oldest first.
    const auto* window = history.data() + writeIndex + 1;
    const auto& centre = window[numTaps - 1 - lagSamples];
    double peakLeft = std::abs (centre[0]), peakRight = std::abs (centre[1]);

    // The three phases in one walk over the window, left and right side by side in one vector
    // register, and each phase summed as two halves (even and odd taps): six independent sums
    // of 16 terms keep the processor busy where three chains of 32 additions waited on each
    // other. Only the order of the additions differs, a few units in the last place.
    using Pair = juce::dsp::SIMDRegister<double>;
    static_assert (Pair::SIMDNumElements == 2);
    std::array<Pair, 2 * (oversampling - 1)> sums {};
    for (auto& sum : sums)
        sum = Pair (0.0);
    for (std::size_t j = 0; j < (std::size_t) numTaps; j += 2)
    {
        const auto even = Pair::fromRawArray (window[j].data());
        const auto odd = Pair::fromRawArray (window[j + 1].data());
        for (std::size_t p = 0; p < phases.size(); ++p)
        {
            sums[2 * p] += even * phases[p][j];
            sums[2 * p + 1] += odd * phases[p][j + 1];
        }
    }

    for (std::size_t p = 0; p < phases.size(); ++p)
    {
        const auto v = sums[2 * p] + sums[2 * p + 1];
        peakLeft = std::max (peakLeft, std::abs (v.get (0)));
        peakRight = std::max (peakRight, std::abs (v.get (1)));
    }

    // The short phases over their twelve pairs, the same way.
    for (auto& sum : sums)
        sum = Pair (0.0);
    const auto* shortWindow = window + shortStart;
    for (std::size_t j = 0; j < (std::size_t) shortTaps; j += 2)
    {
        const auto even = Pair::fromRawArray (shortWindow[j].data());
        const auto odd = Pair::fromRawArray (shortWindow[j + 1].data());
        for (std::size_t p = 0; p < shortPhases.size(); ++p)
        {
            sums[2 * p] += even * shortPhases[p][j];
            sums[2 * p + 1] += odd * shortPhases[p][j + 1];
        }
    }

    for (std::size_t p = 0; p < shortPhases.size(); ++p)
    {
        const auto v = sums[2 * p] + sums[2 * p + 1];
        peakLeft = std::max (peakLeft, std::abs (v.get (0)));
        peakRight = std::max (peakRight, std::abs (v.get (1)));
    }

    if (++writeIndex == (std::size_t) numTaps)
        writeIndex = 0;
    return std::max (peakLeft, peakRight);
}
} // namespace cadenzor
