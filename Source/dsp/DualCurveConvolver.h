#pragma once

#include "Fft.h"

#include <cstddef>
#include <vector>

namespace cadenzor
{
/** Two long real FIRs run over the same stereo signal, by uniformly partitioned overlap-save
    convolution, one 512-sample block late (y[t] = sum_m taps[m] x[t - 512 - m]).

    Both channels travel packed in one complex transform (left real, right imaginary): with real
    taps the two results stay apart in the real and imaginary parts. Both curves share that
    transform and its spectrum history, so a block costs one forward and two inverse transforms
    instead of four of each for separate per-channel, per-curve convolvers. */
class DualCurveConvolver
{
public:
    static constexpr int blockSize = 512;

    struct Output
    {
        double aLeft, aRight, bLeft, bRight;
    };

    /** Allocates; clears all signal state. The shorter tap list is padded with zeros. */
    void prepare (const std::vector<double>& tapsA, const std::vector<double>& tapsB);

    bool isPrepared() const noexcept { return numPartitions > 0; }
    int getPartitionCount() const noexcept { return (int) numPartitions; }

    /** Which curves the caller reads this sample. A curve nobody reads is not computed; asked
        for again mid-block, it is computed on the spot for the block under way, with the same
        arithmetic, so what it returns does not depend on when it was last read. */
    struct Wanted
    {
        bool a = true, b = true;
    };

    Output processSample (double left, double right) noexcept { return processSample (left, right, Wanted { true, true }); }

    /** A curve not wanted reads as zero. */
    Output processSample (double left, double right, Wanted wanted) noexcept
    {
        if (wanted.a && ! readyA)
            finishCurve (curveARow, 0);
        if (wanted.b && ! readyB)
            finishCurve (curveBRow, 2);
        lastWanted = wanted;

        // A curve's output is the second half of its accumulator after the inverse transform.
        const auto out = block + position;
        const Output result { wanted.a ? row (0)[out] : 0.0, wanted.a ? row (1)[out] : 0.0,
                              wanted.b ? row (2)[out] : 0.0, wanted.b ? row (3)[out] : 0.0 };
        inputLeft[out] = left;
        inputRight[out] = right;

        if (++position == block)
        {
            processBlock();
            position = 0;
        }
        return result;
    }

    /** Where a run's curve outputs go, one value per pair. */
    struct RunOutputs
    {
        double *aLeft, *aRight, *bLeft, *bRight;
    };

    /** The same as processSample over a run of pairs, for a caller whose wanted curves stay the
        same over the run; gives exactly what processSample would, pair after pair. */
    void process (const double* left, const double* right, std::size_t count, Wanted wanted, const RunOutputs& out) noexcept;

private:
    static constexpr std::size_t block = (std::size_t) blockSize;
    static constexpr std::size_t points = 2 * block;
    static constexpr int fftOrder = 10;

    // Spectra are kept split, real parts in one row and imaginary parts in the next, so the
    // multiply-accumulate over bins runs as plain element-wise loops the compiler vectorises.
    // They stay in the transform's bit-reversed order: products bin by bin do not care, and the
    // transforms skip two reorderings.
    // The cache line of padding per row staggers the dozen rows read together across cache
    // sets; unpadded, they all share one set and evict each other.
    static constexpr std::size_t rowStride = points + 8;

    void transformPartitions (const std::vector<double>& taps, std::size_t firstRow);
    void processBlock() noexcept;
    void accumulate() noexcept;
    /** One curve's accumulation into the accumulator at `accumulatorRow`, and its transform. */
    void finishCurve (std::size_t firstPartitionRow, std::size_t accumulatorRow) noexcept;
    /** The partitions of the curve at `curveRow` summed into the accumulator at
        `accumulatorRow`; with `twoCurves`, curve B's into its accumulator alongside. */
    template <bool twoCurves>
    void sumPartitions (std::size_t curveRow, std::size_t accumulatorRow) noexcept;
    template <bool twoCurves, bool topPass>
    void sumPass (std::size_t curveRow, std::size_t accumulatorRow) noexcept;
    /** Partitions [firstPartition, firstPartition + count), the first meeting the history at `slot`. */
    template <bool twoCurves, bool topPass, bool first, std::size_t count>
    void sumGroup (std::size_t curveRow, std::size_t accumulatorRow, std::size_t firstPartition, std::size_t slot) noexcept;
    template <bool twoCurves, bool topPass, bool first>
    void sumGroupOf (std::size_t count, std::size_t curveRow, std::size_t accumulatorRow, std::size_t firstPartition, std::size_t slot) noexcept;
    /** Partitions summed together: enough to keep each bin's sums in registers for a while, few
        enough to leave registers for the values they read. */
    static constexpr std::size_t groupSize = 4;
    void transformAccumulator (std::size_t accumulatorRow) noexcept;

    double* row (std::size_t index) noexcept { return spectra.data() + index * rowStride; }

    Fft fft;
    std::size_t numPartitions = 0;

    // Rows: the two accumulators, then the history, then the partitions of curve A, then of B;
    // each spectrum takes two rows.
    std::vector<double> spectra;
    std::size_t historyRow = 0, curveARow = 0, curveBRow = 0;
    // The last two blocks of input, left as the real part and right as the imaginary part.
    std::vector<double> inputLeft, inputRight;
    std::size_t historyIndex = 0, position = 0;
    bool readyA = true, readyB = true;
    Wanted lastWanted;
};
} // namespace cadenzor
