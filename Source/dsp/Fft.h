#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace cadenzor
{

/** In-place radix-2 decimation-in-time FFT. The inverse includes the 1/N scaling.

    Stages are run two at a time where possible, which halves the passes over memory. */
class Fft
{
public:
    /** Allocates the tables for N = 2^order points; call from preparation code only. */
    void prepare (int order);

    /** Transforms getSize() elements in place. Never allocates. */
    void perform (std::complex<double>* data, bool inverse) const noexcept;

    int getSize() const noexcept { return static_cast<int> (size); }
    int getOrder() const noexcept { return order; }

private:
    void permute (double* data) const noexcept;
    template <bool inverse>
    void runLateStages (double* data, const double* stageTwiddles) const noexcept;

    // Index pairs to exchange for the bit-reversed order, flattened; listing only the pairs
    // that move keeps the branch out of the hot loop.
    std::vector<std::size_t> swaps;

    // Twiddles of the stage with half-length h sit contiguously at [2h, 4h) as (re, im), so each
    // butterfly group walks them with unit stride. One table per direction avoids a sign per product.
    std::vector<double> forwardTwiddles, inverseTwiddles;

    std::size_t size = 0;
    int order = 0;
};

} // namespace cadenzor
