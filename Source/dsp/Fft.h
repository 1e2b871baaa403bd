#pragma once

#include <complex>
#include <cstddef>
#include <vector>

namespace cadenzor
{

/** In-place radix-2 decimation-in-time FFT. The inverse includes the 1/N scaling. */
class Fft
{
public:
    /** Allocates the tables for N = 2^order points; call from preparation code only. */
    void prepare (int order);

    /** Transforms getSize() elements in place. Never allocates. */
    void perform (std::complex<double>* data, bool inverse) const noexcept;

    int getSize() const noexcept     { return static_cast<int> (size); }
    int getOrder() const noexcept    { return order; }

private:
    std::vector<std::size_t> bitReversed;
    std::vector<std::complex<double>> twiddles;
    std::size_t size = 0;
    int order = 0;
};

} // namespace cadenzor
