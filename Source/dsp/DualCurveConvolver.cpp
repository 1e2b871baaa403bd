#include "DualCurveConvolver.h"

#include <algorithm>

namespace cadenzor
{
void DualCurveConvolver::prepare (const std::vector<double>& tapsA, const std::vector<double>& tapsB)
{
    fft.prepare (fftOrder);
    const auto longest = std::max (tapsA.size(), tapsB.size());
    numPartitions = std::max<std::size_t> (1, (longest + block - 1) / block);

    transformPartitions (tapsA, spectraA);
    transformPartitions (tapsB, spectraB);

    history.assign (numPartitions * points, {});
    input.assign (points, {});
    scratch.assign (points, {});
    accumulatorA.assign (points, {});
    accumulatorB.assign (points, {});
    outputA.assign (block, {});
    outputB.assign (block, {});
    historyIndex = 0;
    position = 0;
}

void DualCurveConvolver::transformPartitions (const std::vector<double>& taps, std::vector<std::complex<double>>& spectra)
{
    spectra.assign (numPartitions * points, {});
    for (std::size_t p = 0; p < numPartitions; ++p)
    {
        auto* spectrum = spectra.data() + p * points;
        const auto first = p * block;
        const auto count = std::min (block, taps.size() - std::min (first, taps.size()));
        // The upper half stays zero so the circular wrap only spoils samples that are discarded.
        for (std::size_t i = 0; i < count; ++i)
            spectrum[i] = { taps[first + i], 0.0 };
        fft.perform (spectrum, false);
    }
}

void DualCurveConvolver::accumulate (const std::vector<std::complex<double>>& spectra,
                                     std::vector<std::complex<double>>& result) const noexcept
{
    std::fill (result.begin(), result.end(), std::complex<double> {});
    auto* acc = reinterpret_cast<double*> (result.data());

    // Partition i meets the input spectrum of i blocks ago. Products written out by hand to
    // stay off std::complex's NaN-recovery path.
    for (std::size_t i = 0; i < numPartitions; ++i)
    {
        const auto slot = (historyIndex + i) % numPartitions;
        const auto* h = reinterpret_cast<const double*> (spectra.data() + i * points);
        const auto* x = reinterpret_cast<const double*> (history.data() + slot * points);
        for (std::size_t k = 0; k < 2 * points; k += 2)
        {
            acc[k] += h[k] * x[k] - h[k + 1] * x[k + 1];
            acc[k + 1] += h[k] * x[k + 1] + h[k + 1] * x[k];
        }
    }
}

void DualCurveConvolver::processBlock() noexcept
{
    std::copy (input.begin(), input.end(), scratch.begin());
    fft.perform (scratch.data(), false);

    historyIndex = (historyIndex + numPartitions - 1) % numPartitions;
    std::copy (scratch.begin(), scratch.end(), history.begin() + (std::ptrdiff_t) (historyIndex * points));

    accumulate (spectraA, accumulatorA);
    accumulate (spectraB, accumulatorB);
    fft.perform (accumulatorA.data(), true);
    fft.perform (accumulatorB.data(), true);

    std::copy (accumulatorA.begin() + (std::ptrdiff_t) block, accumulatorA.end(), outputA.begin());
    std::copy (accumulatorB.begin() + (std::ptrdiff_t) block, accumulatorB.end(), outputB.begin());
    std::copy (input.begin() + (std::ptrdiff_t) block, input.end(), input.begin());
}
} // namespace cadenzor
