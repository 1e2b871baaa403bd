#include "Fft.h"

#include <cassert>
#include <cmath>
#include <utility>

namespace cadenzor
{

namespace
{
    constexpr double pi = 3.14159265358979323846;
    constexpr int maxOrder = 30;
}

void Fft::prepare (int newOrder)
{
    assert (newOrder >= 0 && newOrder <= maxOrder);

    order = newOrder;
    size = std::size_t (1) << order;

    bitReversed.resize (size);

    for (std::size_t i = 0; i < size; ++i)
    {
        std::size_t reversed = 0;

        for (int bit = 0; bit < order; ++bit)
            reversed |= ((i >> bit) & 1u) << (order - 1 - bit);

        bitReversed[i] = reversed;
    }

    twiddles.resize (size / 2);

    for (std::size_t k = 0; k < size / 2; ++k)
    {
        const double angle = -2.0 * pi * static_cast<double> (k) / static_cast<double> (size);
        twiddles[k] = { std::cos (angle), std::sin (angle) };
    }
}

void Fft::perform (std::complex<double>* data, bool inverse) const noexcept
{
    for (std::size_t i = 0; i < size; ++i)
        if (i < bitReversed[i])
            std::swap (data[i], data[bitReversed[i]]);

    // The products are written out because std::complex's operator* takes a slow
    // NaN/Inf recovery path when -ffast-math is off.
    const double twiddleSign = inverse ? -1.0 : 1.0;

    for (std::size_t length = 2; length <= size; length <<= 1)
    {
        const std::size_t half = length / 2;
        const std::size_t stride = size / length;

        for (std::size_t start = 0; start < size; start += length)
        {
            for (std::size_t j = 0; j < half; ++j)
            {
                const auto& w = twiddles[j * stride];
                const double wr = w.real();
                const double wi = twiddleSign * w.imag();

                auto& top = data[start + j];
                auto& bottom = data[start + j + half];

                const double tr = bottom.real() * wr - bottom.imag() * wi;
                const double ti = bottom.real() * wi + bottom.imag() * wr;
                const double topR = top.real();
                const double topI = top.imag();

                bottom = { topR - tr, topI - ti };
                top = { topR + tr, topI + ti };
            }
        }
    }

    if (inverse && size > 0)
    {
        // Exact: the reciprocal of a power of two is representable.
        const double scale = 1.0 / static_cast<double> (size);

        for (std::size_t i = 0; i < size; ++i)
            data[i] = { data[i].real() * scale, data[i].imag() * scale };
    }
}

} // namespace cadenzor
