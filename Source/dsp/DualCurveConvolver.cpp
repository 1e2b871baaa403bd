#include "DualCurveConvolver.h"

#include "CpuClones.h"

#include <algorithm>

namespace cadenzor
{
namespace
{
    // Bins per pass over the partitions: small enough that both accumulators stay in L1 while
    // the partition spectra and history stream past.
    constexpr std::size_t binsPerPass = 256;

    // Each spectrum below is split: real parts, then imaginary parts `im` further on. Products are
    // written out by hand to stay off std::complex's NaN-recovery path.

    // The first partition stores instead of adding, which saves clearing the accumulators.
    template <std::size_t im>
    [[gnu::always_inline]] inline void multiplyFirst (const double* __restrict x, const double* __restrict a, const double* __restrict b, double* __restrict accA, double* __restrict accB, std::size_t count) noexcept
    {
        for (std::size_t k = 0; k < count; ++k)
        {
            const double r = x[k], i = x[k + im];
            accA[k] = a[k] * r - a[k + im] * i;
            accA[k + im] = a[k] * i + a[k + im] * r;
            accB[k] = b[k] * r - b[k + im] * i;
            accB[k + im] = b[k] * i + b[k + im] * r;
        }
    }

    template <std::size_t im>
    [[gnu::always_inline]] inline void multiplyAdd (const double* __restrict x, const double* __restrict a, const double* __restrict b, double* __restrict accA, double* __restrict accB, std::size_t count) noexcept
    {
        for (std::size_t k = 0; k < count; ++k)
        {
            const double r = x[k], i = x[k + im];
            accA[k] += a[k] * r - a[k + im] * i;
            accA[k + im] += a[k] * i + a[k + im] * r;
            accB[k] += b[k] * r - b[k + im] * i;
            accB[k + im] += b[k] * i + b[k + im] * r;
        }
    }
    template <std::size_t im>
    [[gnu::always_inline]] inline void multiplyFirst (const double* __restrict x, const double* __restrict a, double* __restrict acc, std::size_t count) noexcept
    {
        for (std::size_t k = 0; k < count; ++k)
        {
            const double r = x[k], i = x[k + im];
            acc[k] = a[k] * r - a[k + im] * i;
            acc[k + im] = a[k] * i + a[k + im] * r;
        }
    }

    template <std::size_t im>
    [[gnu::always_inline]] inline void multiplyAdd (const double* __restrict x, const double* __restrict a, double* __restrict acc, std::size_t count) noexcept
    {
        for (std::size_t k = 0; k < count; ++k)
        {
            const double r = x[k], i = x[k + im];
            acc[k] += a[k] * r - a[k + im] * i;
            acc[k + im] += a[k] * i + a[k + im] * r;
        }
    }
} // namespace

void DualCurveConvolver::prepare (const std::vector<double>& tapsA, const std::vector<double>& tapsB)
{
    fft.prepare (fftOrder);
    const auto longest = std::max (tapsA.size(), tapsB.size());
    numPartitions = std::max<std::size_t> (1, (longest + block - 1) / block);

    historyRow = 4;
    curveARow = historyRow + 2 * numPartitions;
    curveBRow = curveARow + 2 * numPartitions;
    spectra.assign ((curveBRow + 2 * numPartitions) * rowStride, 0.0);

    transformPartitions (tapsA, curveARow);
    transformPartitions (tapsB, curveBRow);

    inputLeft.assign (points, 0.0);
    inputRight.assign (points, 0.0);
    historyIndex = 0;
    position = 0;
    readyA = readyB = true;
    lastWanted = {};
}

void DualCurveConvolver::transformPartitions (const std::vector<double>& taps, std::size_t firstRow)
{
    for (std::size_t p = 0; p < numPartitions; ++p)
    {
        auto* re = row (firstRow + 2 * p);
        auto* im = row (firstRow + 2 * p + 1);
        const auto first = p * block;
        const auto count = std::min (block, taps.size() - std::min (first, taps.size()));
        // The upper half stays zero so the circular wrap only spoils samples that are discarded.
        std::copy_n (taps.begin() + (std::ptrdiff_t) first, count, re);
        fft.forwardToBitReversed (re, im);
    }
}

CADENZOR_CLONE_FOR_AVX2_FMA void DualCurveConvolver::accumulate() noexcept
{
    // Partition i meets the input spectrum of i blocks ago; each bin sums partitions in order.
    for (std::size_t bin = 0; bin < points; bin += binsPerPass)
    {
        const auto count = std::min (binsPerPass, points - bin);
        auto* accA = row (0) + bin;
        auto* accB = row (2) + bin;

        auto slot = historyIndex;
        for (std::size_t i = 0; i < numPartitions; ++i)
        {
            const auto* x = row (historyRow + 2 * slot) + bin;
            const auto* a = row (curveARow + 2 * i) + bin;
            const auto* b = row (curveBRow + 2 * i) + bin;

            if (i == 0)
                multiplyFirst<rowStride> (x, a, b, accA, accB, count);
            else
                multiplyAdd<rowStride> (x, a, b, accA, accB, count);

            if (++slot == numPartitions)
                slot = 0;
        }
    }
}

CADENZOR_CLONE_FOR_AVX2_FMA void DualCurveConvolver::finishCurve (std::size_t firstPartitionRow, std::size_t accumulatorRow) noexcept
{
    // The same sums in the same order as accumulate(), for one curve.
    for (std::size_t bin = 0; bin < points; bin += binsPerPass)
    {
        const auto count = std::min (binsPerPass, points - bin);
        auto* acc = row (accumulatorRow) + bin;

        auto slot = historyIndex;
        for (std::size_t i = 0; i < numPartitions; ++i)
        {
            const auto* x = row (historyRow + 2 * slot) + bin;
            const auto* taps = row (firstPartitionRow + 2 * i) + bin;

            if (i == 0)
                multiplyFirst<rowStride> (x, taps, acc, count);
            else
                multiplyAdd<rowStride> (x, taps, acc, count);

            if (++slot == numPartitions)
                slot = 0;
        }
    }

    transformAccumulator (accumulatorRow);
    (accumulatorRow == 0 ? readyA : readyB) = true;
}

void DualCurveConvolver::transformAccumulator (std::size_t accumulatorRow) noexcept
{
    // In place: the accumulator is written afresh before it is read again.
    fft.inverseFromBitReversed (row (accumulatorRow), row (accumulatorRow + 1));
}

CADENZOR_CLONE_FOR_AVX2_FMA void DualCurveConvolver::processBlock() noexcept
{
    historyIndex = (historyIndex + numPartitions - 1) % numPartitions;
    auto* re = row (historyRow + 2 * historyIndex);
    auto* im = row (historyRow + 2 * historyIndex + 1);
    std::copy (inputLeft.begin(), inputLeft.end(), re);
    std::copy (inputRight.begin(), inputRight.end(), im);
    fft.forwardToBitReversed (re, im);

    std::copy (inputLeft.begin() + (std::ptrdiff_t) block, inputLeft.end(), inputLeft.begin());
    std::copy (inputRight.begin() + (std::ptrdiff_t) block, inputRight.end(), inputRight.begin());

    // The next block is most likely read as this one was: a curve that was not is left until
    // it is asked for.
    if (lastWanted.a && lastWanted.b)
    {
        accumulate();
        transformAccumulator (0);
        transformAccumulator (2);
        readyA = readyB = true;
        return;
    }

    readyA = readyB = false;
    if (lastWanted.a)
        finishCurve (curveARow, 0);
    if (lastWanted.b)
        finishCurve (curveBRow, 2);
}
} // namespace cadenzor
