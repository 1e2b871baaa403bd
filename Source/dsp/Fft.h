#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace cadenzor
{

/** In-place radix-2 decimation-in-time FFT. The inverse includes the 1/N scaling.

    The transform works on split arrays, real parts in one and imaginary parts in another, so
    neighbouring butterflies run side by side in vector registers. Stages are run two at a
    time where possible, which halves the passes over memory. */
class Fft
{
public:
    /** Allocates the tables for N = 2^order points; call from preparation code only. */
    void prepare (int order);

    /** Transforms getSize() values held as real parts `re` and imaginary parts `im`, in place.
        Never allocates. */
    void performSplit (double* re, double* im, bool inverse) const noexcept;

    /** The same transform on interleaved values, through the object's own split copy (so one
        object serves one thread at a time). Never allocates. */
    void perform (std::complex<double>* data, bool inverse) noexcept;

    /** The forward transform of values in natural order, leaving the spectrum in bit-reversed
        order: for a caller that only multiplies spectra bin by bin and transforms the product
        back with inverseFromBitReversed, which never needs the bins in order. Saves the two
        reorderings, a third of a transform's time. Never allocates. */
    void forwardToBitReversed (double* re, double* im) const noexcept;

    /** The inverse transform, with the 1/N scaling, of a spectrum in bit-reversed order, back
        to natural order. Never allocates. */
    void inverseFromBitReversed (double* re, double* im) const noexcept;

    int getSize() const noexcept { return static_cast<int> (size); }
    int getOrder() const noexcept { return order; }

    /** Where bin `index` of a 2^order-point spectrum sits in bit-reversed order. */
    static std::size_t reverseBits (std::size_t index, int order) noexcept
    {
        std::size_t reversed = 0;
        for (int bit = 0; bit < order; ++bit)
            reversed |= ((index >> bit) & 1u) << (order - 1 - bit);
        return reversed;
    }

private:
    void permute (double* re, double* im) const noexcept;
    /** Decimation in time on bit-reversed input, to natural order. */
    template <bool inverse>
    void runStagesFromBitReversed (double* re, double* im) const noexcept;
    template <bool inverse>
    void runLateStages (double* re, double* im, const double* twiddleRe, const double* twiddleIm) const noexcept;

    // Index pairs to exchange for the bit-reversed order, flattened; listing only the pairs
    // that move keeps the branch out of the hot loop.
    std::vector<std::size_t> swaps;

    // Twiddles of the stage with half-length h sit contiguously at [h, 2h), so each butterfly
    // group walks them with unit stride. One table per direction avoids a sign per product.
    std::vector<double> twiddleRe, forwardTwiddleIm, inverseTwiddleIm;

    std::vector<double> workRe, workIm;

    std::size_t size = 0;
    int order = 0;
};

} // namespace cadenzor
