#include "DualCurveConvolver.h"

#include "CpuClones.h"

#include <algorithm>
#include <array>
#include <tuple>

namespace cadenzor
{
namespace
{
    // Each spectrum below is split: real parts, then imaginary parts `im` further on. Products are
    // written out by hand to stay off std::complex's NaN-recovery path.
    //
    // The taps are real, so each tap spectrum is conjugate-symmetric: bin N - k is the conjugate
    // of bin k, and only half of it needs reading. In the bit-reversed order the spectra are kept
    // in, bins k and N - k both fall in the same octave of positions [b, 2b), mirrored about its
    // middle: position b + j pairs with 2b - 1 - j. Positions 0 and 1 (0 Hz and half the rate)
    // pair with themselves. So a pass reads the first half of an octave's tap values and uses
    // them twice, which nearly halves what the accumulation reads of the taps.

    /** Up to four partitions taken together: their input spectra (from the history) and their
        tap values, for one curve and, with two, for the other. Each bin's running sum then stays
        in a register across them, instead of going to memory and back once per partition; it
        still adds them one after the other, in order, so the sums are the same. */
    template <std::size_t count>
    struct PartitionGroup
    {
        std::array<const double*, count> x, tapsA, tapsB;
    };

    // A curve read with the other or on its own is summed by this one function either way, so
    // where the processor fuses a multiply and an add, it fuses them alike in both.

    /** Bin k's products of a group, into its accumulator: stored by the first partition of all,
        which saves clearing the accumulators, added by the others. `tap` gives the tap value's
        index and `conjugate` whether it is read conjugated. */
    template <std::size_t im, bool first, std::size_t count>
    [[gnu::always_inline]] inline void sumInto (double* __restrict acc, const std::array<const double*, count>& x, const std::array<const double*, count>& taps, std::size_t k, std::size_t tap, bool conjugate) noexcept
    {
        double re = first ? 0.0 : acc[k];
        double imag = first ? 0.0 : acc[k + im];
#pragma GCC unroll 4
        for (std::size_t j = 0; j < count; ++j)
        {
            const auto r = x[j][k], i = x[j][k + im];
            const auto tr = taps[j][tap], ti = conjugate ? -taps[j][tap + im] : taps[j][tap + im];
            if (first && j == 0)
            {
                re = tr * r - ti * i;
                imag = tr * i + ti * r;
            }
            else
            {
                re += tr * r - ti * i;
                imag += tr * i + ti * r;
            }
        }
        acc[k] = re;
        acc[k + im] = imag;
    }

    /** A group's products at positions [from, to), each with its own tap value. */
    template <std::size_t im, bool first, bool twoCurves, std::size_t count>
    [[gnu::always_inline]] inline void straightProducts (const PartitionGroup<count>& group, double* __restrict accA, double* __restrict accB, std::size_t from, std::size_t to) noexcept
    {
        // The accumulators never overlap the history or the taps.
#pragma GCC ivdep
        for (std::size_t k = from; k < to; ++k)
        {
            sumInto<im, first> (accA, group.x, group.tapsA, k, k, false);
            if constexpr (twoCurves)
                sumInto<im, first> (accB, group.x, group.tapsB, k, k, false);
        }
    }

    /** The same over the octave of positions [b, 2b): the lower half of the octave straight,
        then the upper half with the same tap values read backwards and conjugated (and still in
        the first-level cache), so only the taps are read in reverse. */
    template <std::size_t im, bool first, bool twoCurves, std::size_t count>
    [[gnu::always_inline]] inline void mirroredProducts (const PartitionGroup<count>& group, double* __restrict accA, double* __restrict accB, std::size_t b) noexcept
    {
        const auto half = b / 2;
        straightProducts<im, first, twoCurves> (group, accA, accB, b, b + half);
#pragma GCC ivdep
        for (std::size_t hi = b + half; hi < 2 * b; ++hi)
        {
            const auto lo = 3 * b - 1 - hi;
            sumInto<im, first> (accA, group.x, group.tapsA, hi, lo, true);
            if constexpr (twoCurves)
                sumInto<im, first> (accB, group.x, group.tapsB, hi, lo, true);
        }
    }

    /** The same for everything below the top octave. Positions 0 and 1 pair with themselves,
        and the octaves below `firstMirrored` are too short for the mirrored loop to pay for
        itself: those are taken straight, with all of their own tap values. */
    template <std::size_t im, bool first, bool twoCurves, std::size_t count>
    [[gnu::always_inline]] inline void lowerProducts (const PartitionGroup<count>& group, double* __restrict accA, double* __restrict accB, std::size_t top) noexcept
    {
        constexpr std::size_t firstMirrored = 64;
        straightProducts<im, first, twoCurves> (group, accA, accB, 0, firstMirrored);
        for (std::size_t b = firstMirrored; b < top; b *= 2)
            mirroredProducts<im, first, twoCurves> (group, accA, accB, b);
    }
} // namespace

void DualCurveConvolver::prepare (const std::vector<double>& tapsA, const std::vector<double>& tapsB)
{
    fft.prepare (fftOrder);
    const auto longest = std::max (tapsA.size(), tapsB.size());
    // The last partition may hold one tap more than a block: with a 1024-point transform, a
    // 513-tap partition still leaves the kept half of each result clear of the circular wrap.
    // An odd-length linear-phase curve (8193 taps) then needs 16 partitions, not 17.
    numPartitions = std::max<std::size_t> (1, (std::max<std::size_t> (longest, 1) - 1 + block - 1) / block);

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
        const auto length = p + 1 == numPartitions ? block + 1 : block;
        const auto count = std::min (length, taps.size() - std::min (first, taps.size()));
        // Past the taps the transform's input stays zero, so the circular wrap spoils only the
        // samples that are discarded.
        std::copy_n (taps.begin() + (std::ptrdiff_t) first, count, re);
        fft.forwardToBitReversed (re, im);
    }
}

template <bool twoCurves, bool topPass, bool first, std::size_t count>
[[gnu::always_inline]] inline void DualCurveConvolver::sumGroup (std::size_t curveRow, std::size_t accumulatorRow, std::size_t firstPartition, std::size_t slot) noexcept
{
    constexpr auto top = points / 2;
    PartitionGroup<count> group {};
    for (std::size_t j = 0; j < count; ++j)
    {
        group.x[j] = row (historyRow + 2 * slot);
        group.tapsA[j] = row (curveRow + 2 * (firstPartition + j));
        group.tapsB[j] = twoCurves ? row (curveBRow + 2 * (firstPartition + j)) : nullptr;
        if (++slot == numPartitions)
            slot = 0;
    }

    auto* accA = row (accumulatorRow);
    auto* accB = twoCurves ? row (2) : nullptr;
    if constexpr (topPass)
        mirroredProducts<rowStride, first, twoCurves> (group, accA, accB, top);
    else
        lowerProducts<rowStride, first, twoCurves> (group, accA, accB, top);
}

template <bool twoCurves, bool topPass, bool first>
[[gnu::always_inline]] inline void DualCurveConvolver::sumGroupOf (std::size_t count, std::size_t curveRow, std::size_t accumulatorRow, std::size_t firstPartition, std::size_t slot) noexcept
{
    switch (count)
    {
        case 1:
            sumGroup<twoCurves, topPass, first, 1> (curveRow, accumulatorRow, firstPartition, slot);
            break;
        case 2:
            sumGroup<twoCurves, topPass, first, 2> (curveRow, accumulatorRow, firstPartition, slot);
            break;
        case 3:
            sumGroup<twoCurves, topPass, first, 3> (curveRow, accumulatorRow, firstPartition, slot);
            break;
        default:
            sumGroup<twoCurves, topPass, first, groupSize> (curveRow, accumulatorRow, firstPartition, slot);
            break;
    }
}

template <bool twoCurves, bool topPass>
[[gnu::always_inline]] inline void DualCurveConvolver::sumPass (std::size_t curveRow, std::size_t accumulatorRow) noexcept
{
    // Partition i meets the input spectrum of i blocks ago; each bin sums partitions in order,
    // a group at a time.
    auto slot = historyIndex;
    for (std::size_t i = 0; i < numPartitions; i += groupSize)
    {
        const auto count = std::min (groupSize, numPartitions - i);
        if (i == 0)
            sumGroupOf<twoCurves, topPass, true> (count, curveRow, accumulatorRow, i, slot);
        else
            sumGroupOf<twoCurves, topPass, false> (count, curveRow, accumulatorRow, i, slot);
        slot = (slot + groupSize) % numPartitions;
    }
}

template <bool twoCurves>
[[gnu::always_inline]] inline void DualCurveConvolver::sumPartitions (std::size_t curveRow, std::size_t accumulatorRow) noexcept
{
    // Two passes over the positions, each with an accumulator small enough to stay in the
    // first-level cache while the spectra stream past: everything below the top octave, then
    // the top octave.
    sumPass<twoCurves, false> (curveRow, accumulatorRow);
    sumPass<twoCurves, true> (curveRow, accumulatorRow);
}

CADENZOR_CLONE_FOR_AVX2_FMA void DualCurveConvolver::accumulate() noexcept
{
    sumPartitions<true> (curveARow, 0);
}

CADENZOR_CLONE_FOR_AVX2_FMA void DualCurveConvolver::finishCurve (std::size_t curveRow, std::size_t accumulatorRow) noexcept
{
    // The same sums in the same order as accumulate(), for one curve.
    sumPartitions<false> (curveRow, accumulatorRow);

    transformAccumulator (accumulatorRow);
    (accumulatorRow == 0 ? readyA : readyB) = true;
}

void DualCurveConvolver::process (const double* left, const double* right, std::size_t count, Wanted wanted, const RunOutputs& out) noexcept
{
    // Pair by pair, only the block's end changes what a pair reads or readies: the run goes
    // through the block in pieces that end there.
    for (std::size_t done = 0; done < count;)
    {
        if (wanted.a && ! readyA)
            finishCurve (curveARow, 0);
        if (wanted.b && ! readyB)
            finishCurve (curveBRow, 2);
        lastWanted = wanted;

        const auto n = std::min (count - done, block - position);
        const auto first = block + position;
        for (const auto& [curveWanted, source, destination] : { std::tuple { wanted.a, row (0), out.aLeft }, std::tuple { wanted.a, row (1), out.aRight },
                                                                std::tuple { wanted.b, row (2), out.bLeft }, std::tuple { wanted.b, row (3), out.bRight } })
        {
            if (curveWanted)
                std::copy_n (source + first, n, destination + done);
            else
                std::fill_n (destination + done, n, 0.0);
        }
        std::copy_n (left + done, n, inputLeft.begin() + (std::ptrdiff_t) first);
        std::copy_n (right + done, n, inputRight.begin() + (std::ptrdiff_t) first);

        done += n;
        position += n;
        if (position == block)
        {
            processBlock();
            position = 0;
        }
    }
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
