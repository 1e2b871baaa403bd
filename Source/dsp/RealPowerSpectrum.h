#pragma once

#include "Fft.h"

#include <cstddef>
#include <vector>

namespace cadenzor
{
/** The power |X[k]|^2, for k = 0 .. N/2, of the transform of N real values: what a band
    analysis sums. The even values go in as real parts and the odd ones as imaginary parts of a
    complex transform of half the size, which is untangled afterwards, and that transform's
    bit-reversed bins are read through a table instead of being put in order: about a third of
    the work of a full complex transform of the real values. */
class RealPowerSpectrum
{
public:
    /** Allocates, for N = 2^order real values (order at least 2). */
    void prepare (int order);

    int getSize() const noexcept { return (int) size; }

    /** N real values in; N/2 + 1 powers out, valid until the next call. Never allocates. */
    const std::vector<double>& compute (const double* values) noexcept;

private:
    Fft halfSize;
    std::size_t size = 0;
    std::vector<double> re, im, rotationRe, rotationIm, power;
    std::vector<std::size_t> bitReversed;
};
} // namespace cadenzor
