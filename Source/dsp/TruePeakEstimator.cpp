#include "TruePeakEstimator.h"

#include "CpuClones.h"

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
    loudestGain = 1.0;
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
        auto gain = 0.0;
        for (auto& t : taps)
        {
            t /= sum;
            gain += std::abs (t);
        }
        // A margin far beyond the rounding of twelve products, so skipping a group is never
        // a decision the arithmetic could have gone either way on.
        loudestGain = std::max (loudestGain, gain * (1.0 + 1.0e-9));
    }
}

// Inlined so it is compiled for the processor its caller was picked for.
[[gnu::always_inline]] inline std::array<double, 2> TruePeakEstimator::estimateAt (std::size_t newest) const noexcept
{
    // window[-j] is the pair j samples before the newest.
    const auto* window = samples.data() + newest;

    // The three phases in one walk over the window, left and right side by side in one vector
    // register; each sum in tap order.
    using Pair = juce::dsp::SIMDRegister<double>;
    static_assert (Pair::SIMDNumElements == 2);
    std::array<Pair, numPhases> sums { Pair (0.0), Pair (0.0), Pair (0.0) };
    for (std::size_t j = 0; j < (std::size_t) numTaps; ++j)
    {
        const auto pair = Pair::fromRawArray ((window - j)->data());
        for (std::size_t p = 0; p < (std::size_t) numPhases; ++p)
            sums[p] += pair * coefficients[p][j];
    }

    const auto& centre = *(window - lagSamples);
    std::array<double, 2> largest { std::abs (centre[0]), std::abs (centre[1]) };
    for (const auto& v : sums)
    {
        largest[0] = std::max (largest[0], std::abs (v.get (0)));
        largest[1] = std::max (largest[1], std::abs (v.get (1)));
    }
    return largest;
}

// The same sums as estimateAt, in the same order, for a whole group at once: tap by tap, each
// phase's sums for eight pairs sit side by side, as wide as the processor's vectors allow.
[[gnu::always_inline]] inline void TruePeakEstimator::evaluateGroup (std::size_t first, std::size_t count) noexcept
{
    constexpr auto width = 2 * groupLength;
    // The first tap's products start the sums: the same values as adding them to zero, without
    // clearing the sums first, which cost more than a tap.
    alignas (32) std::array<std::array<double, width>, numPhases> sums;
    const auto* newest = samples[past + first].data();
    for (std::size_t p = 0; p < (std::size_t) numPhases; ++p)
    {
        const auto c = coefficients[p][0];
        for (std::size_t i = 0; i < width; ++i)
            sums[p][i] = newest[i] * c;
    }
    for (std::size_t j = 1; j < (std::size_t) numTaps; ++j)
    {
        const auto* window = newest - 2 * j;
        for (std::size_t p = 0; p < (std::size_t) numPhases; ++p)
        {
            const auto c = coefficients[p][j];
            for (std::size_t i = 0; i < width; ++i)
                sums[p][i] += window[i] * c;
        }
    }

    for (std::size_t k = 0; k < count; ++k)
    {
        const auto& centre = samples[past + first + k - lagSamples];
        std::array<double, 2> largest { std::abs (centre[0]), std::abs (centre[1]) };
        for (const auto& v : sums)
        {
            largest[0] = std::max (largest[0], std::abs (v[2 * k]));
            largest[1] = std::max (largest[1], std::abs (v[2 * k + 1]));
        }
        peak = std::max ({ peak, largest[0], largest[1] });
    }
}

CADENZOR_CLONE_FOR_AVX2_FMA double TruePeakEstimator::process (double left, double right) noexcept
{
    evaluatePending(); // pairs pushed before this one still count towards the next takePeak()
    samples[past + pending] = { left, right };
    const auto [l, r] = estimateAt (past + pending);
    const auto estimate = std::max (l, r);
    peak = std::max (peak, estimate);
    evaluated = ++pending;
    if (pending == chunkLength)
        keepOnlyHistory();
    return estimate;
}

CADENZOR_CLONE_FOR_AVX2_FMA void TruePeakEstimator::evaluatePending() noexcept
{
    for (auto first = evaluated; first < pending; first += groupLength)
    {
        const auto last = std::min (first + groupLength, pending);

        // Every sample under the taps of any estimate in the group, in four running maxima side
        // by side rather than one chain of them; the largest is the same in any order.
        std::array<double, 4> running {};
        auto i = first;
        for (; i + 1 < last + past; i += 2)
        {
            running[0] = std::max (running[0], std::abs (samples[i][0]));
            running[1] = std::max (running[1], std::abs (samples[i][1]));
            running[2] = std::max (running[2], std::abs (samples[i + 1][0]));
            running[3] = std::max (running[3], std::abs (samples[i + 1][1]));
        }
        if (i < last + past)
        {
            running[0] = std::max (running[0], std::abs (samples[i][0]));
            running[1] = std::max (running[1], std::abs (samples[i][1]));
        }
        const auto loudest = std::max ({ running[0], running[1], running[2], running[3] });

        if (loudest * loudestGain <= peak)
            continue;

        if (first + groupLength <= chunkLength)
        {
            evaluateGroup (first, last - first);
            continue;
        }

        for (auto k = first; k < last; ++k)
        {
            const auto [l, r] = estimateAt (past + k);
            peak = std::max ({ peak, l, r });
        }
    }
    evaluated = pending;
}

void TruePeakEstimator::keepOnlyHistory() noexcept
{
    std::copy (samples.begin() + (std::ptrdiff_t) pending, samples.begin() + (std::ptrdiff_t) (pending + past), samples.begin());
    pending = evaluated = 0;
}
} // namespace cadenzor
