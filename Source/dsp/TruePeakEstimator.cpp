#include "TruePeakEstimator.h"

#include "CpuClones.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

std::array<double, TruePeakEstimator::numTaps> TruePeakEstimator::tapsFor (double fraction) noexcept
{
    std::array<double, numTaps> taps {};
    double sum = 0.0;
    for (std::size_t j = 0; j < taps.size(); ++j)
    {
        taps[j] = windowedSinc (static_cast<double> (j) - centreTap - fraction);
        sum += taps[j];
    }

    // Unit gain at 0 Hz for every phase, so DC and slow signals read their true level.
    for (auto& t : taps)
        t /= sum;
    return taps;
}

void TruePeakEstimator::prepare() noexcept
{
    loudestGain = 1.0;
    for (std::size_t p = 0; p < coefficients.size(); ++p)
    {
        auto& taps = coefficients[p];
        taps = tapsFor (static_cast<double> (p + 1) / 4.0);

        auto gain = 0.0;
        for (auto t : taps)
            gain += std::abs (t);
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

namespace
{
    // Four doubles, one ymm register in the AVX2 clone and a pair of xmm registers in the
    // baseline one. GCC leaves the plain loops over a group as scalar code once it has unrolled
    // them, so the group's sums are written in vectors. (Written out in the function below
    // rather than in helpers: a vector passed by value changes the baseline's calling
    // convention.)
    using Quad = double __attribute__ ((vector_size (32)));
    using QuadBits = std::uint64_t __attribute__ ((vector_size (32)));
    constexpr auto allButSign = ~(std::uint64_t (1) << 63);
} // namespace

// The same sums as estimateAt, in the same order, for a whole group at once: phase by phase,
// the sums for eight pairs sit side by side in four vectors, and stay in registers over the taps.
[[gnu::always_inline]] inline void TruePeakEstimator::evaluateGroup (std::size_t first) noexcept
{
    constexpr std::size_t quads = 2 * groupLength / 4;
    constexpr auto quadBytes = sizeof (Quad);
    const auto* newest = samples[past + first].data();

    // The largest magnitude of the group's estimates, the centre samples' and every phase's,
    // in running maxima side by side; the largest is the same in any order.
    const auto* centre = samples[past + first - lagSamples].data();
    std::array<Quad, quads> running;
    for (std::size_t q = 0; q < quads; ++q)
    {
        Quad values;
        std::memcpy (&values, centre + 4 * q, quadBytes);
        running[q] = (Quad) ((QuadBits) values & allButSign);
    }

    for (std::size_t p = 0; p < (std::size_t) numPhases; ++p)
    {
        const auto& taps = coefficients[p];
        // The first tap's products start the sums: the same values as adding them to zero.
        std::array<Quad, quads> sums;
        for (std::size_t q = 0; q < quads; ++q)
        {
            Quad values;
            std::memcpy (&values, newest + 4 * q, quadBytes);
            sums[q] = values * taps[0];
        }
        for (std::size_t j = 1; j < (std::size_t) numTaps; ++j)
        {
            const auto* window = newest - 2 * j;
            for (std::size_t q = 0; q < quads; ++q)
            {
                Quad values;
                std::memcpy (&values, window + 4 * q, quadBytes);
                sums[q] += values * taps[j];
            }
        }
        for (std::size_t q = 0; q < quads; ++q)
        {
            const auto m = (Quad) ((QuadBits) sums[q] & allButSign);
            // std::max lane by lane: the new value only when the running one is smaller.
            running[q] = running[q] < m ? m : running[q];
        }
    }

    auto largest = running[0];
    for (std::size_t q = 1; q < quads; ++q)
        largest = largest < running[q] ? running[q] : largest;
    peak = std::max ({ peak, largest[0], largest[1], largest[2], largest[3] });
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

// Every sample under the taps of any estimate from pending index `first` to `last`, in four
// running maxima side by side rather than one chain of them; the largest is the same in any order.
[[gnu::always_inline]] inline double TruePeakEstimator::loudestUnder (std::size_t first, std::size_t last) const noexcept
{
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
    return std::max ({ running[0], running[1], running[2], running[3] });
}

// The same for a whole group, in vectors: its pairs and the ones before them under the taps
// are 38 values, taken as nine vectors of four and a tenth that overlaps the ninth.
[[gnu::always_inline]] inline double TruePeakEstimator::loudestUnderGroup (std::size_t first) const noexcept
{
    constexpr auto values = 2 * (groupLength + past);
    static_assert (values % 4 == 2);
    const auto* start = samples[first].data();
    Quad running {};
    for (std::size_t offset = 0; offset <= values; offset += 4)
    {
        // The last vector overlaps the one before it: a maximum does not mind.
        Quad quad;
        std::memcpy (&quad, start + std::min (offset, values - 4), sizeof (quad));
        const auto m = (Quad) ((QuadBits) quad & allButSign);
        running = running < m ? m : running;
    }
    return std::max ({ running[0], running[1], running[2], running[3] });
}

CADENZOR_CLONE_FOR_AVX2_FMA void TruePeakEstimator::evaluatePending() noexcept
{
    for (auto first = evaluated; first < pending; first += groupLength)
    {
        const auto last = std::min (first + groupLength, pending);
        const auto whole = last - first == groupLength;

        if ((whole ? loudestUnderGroup (first) : loudestUnder (first, last)) * loudestGain <= peak)
            continue;

        if (whole)
        {
            evaluateGroup (first);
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
