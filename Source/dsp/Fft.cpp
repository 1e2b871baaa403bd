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
} // namespace

void Fft::prepare (int newOrder)
{
    assert (newOrder >= 0 && newOrder <= maxOrder);

    order = newOrder;
    size = std::size_t (1) << order;

    swaps.clear();

    for (std::size_t i = 0; i < size; ++i)
    {
        std::size_t reversed = 0;

        for (int bit = 0; bit < order; ++bit)
            reversed |= ((i >> bit) & 1u) << (order - 1 - bit);

        if (i < reversed)
        {
            swaps.push_back (i);
            swaps.push_back (reversed);
        }
    }

    // Every stage samples the same N-point circle, so each stage's values are exactly those
    // the full-size table would give at stride N / length.
    std::vector<std::complex<double>> circle (size / 2);

    for (std::size_t k = 0; k < size / 2; ++k)
    {
        const double angle = -2.0 * pi * static_cast<double> (k) / static_cast<double> (size);
        circle[k] = { std::cos (angle), std::sin (angle) };
    }

    forwardTwiddles.assign (2 * size, 0.0);
    inverseTwiddles.assign (2 * size, 0.0);

    for (std::size_t half = 1; half < size; half <<= 1)
    {
        const std::size_t stride = size / (2 * half);

        for (std::size_t j = 0; j < half; ++j)
        {
            const auto& w = circle[j * stride];
            const auto index = 2 * (half + j);
            forwardTwiddles[index] = w.real();
            forwardTwiddles[index + 1] = w.imag();
            inverseTwiddles[index] = w.real();
            inverseTwiddles[index + 1] = -w.imag();
        }
    }
}

void Fft::permute (double* data) const noexcept
{
    const auto* pairs = swaps.data();
    const auto count = swaps.size();

    for (std::size_t p = 0; p < count; p += 2)
    {
        auto* a = data + 2 * pairs[p];
        auto* b = data + 2 * pairs[p + 1];
        std::swap (a[0], b[0]);
        std::swap (a[1], b[1]);
    }
}

// Products are written out because std::complex's operator* takes a slow NaN/Inf recovery
// path when -ffast-math is off.
template <bool inverse>
void Fft::runLateStages (double* data, const double* stageTwiddles) const noexcept
{
    std::size_t half = 4;

    // An odd number of remaining stages leaves one to run on its own.
    if (half < size && (order % 2) != 0)
    {
        const double* __restrict w = stageTwiddles + 2 * half;

        for (std::size_t start = 0; start < size; start += 2 * half)
        {
            double* __restrict top = data + 2 * start;
            double* __restrict bottom = top + 2 * half;

            for (std::size_t j = 0; j < 2 * half; j += 2)
            {
                const double tr = bottom[j] * w[j] - bottom[j + 1] * w[j + 1];
                const double ti = bottom[j] * w[j + 1] + bottom[j + 1] * w[j];
                const double topR = top[j];
                const double topI = top[j + 1];

                bottom[j] = topR - tr;
                bottom[j + 1] = topI - ti;
                top[j] = topR + tr;
                top[j + 1] = topI + ti;
            }
        }

        half <<= 1;
    }

    // Stages of half-length h and 2h together: the first pairs quarters 0-1 and 2-3 of each
    // 4h group with the same twiddle; the second pairs 0-2 and 1-3, where the twiddle for 1-3
    // is the one for 0-2 turned by -i (i when inverse).
    for (; half < size; half <<= 2)
    {
        const double* __restrict w1 = stageTwiddles + 2 * half;
        const double* __restrict w2 = stageTwiddles + 4 * half;
        const std::size_t quarter = 2 * half;

        for (std::size_t start = 0; start < size; start += 4 * half)
        {
            double* __restrict q0 = data + 2 * start;
            double* __restrict q1 = q0 + quarter;
            double* __restrict q2 = q1 + quarter;
            double* __restrict q3 = q2 + quarter;

            for (std::size_t j = 0; j < quarter; j += 2)
            {
                const double w1r = w1[j], w1i = w1[j + 1];
                const double w2r = w2[j], w2i = w2[j + 1];

                const double a0r = q0[j], a0i = q0[j + 1];
                const double a2r = q2[j], a2i = q2[j + 1];
                const double a1r = q1[j] * w1r - q1[j + 1] * w1i;
                const double a1i = q1[j] * w1i + q1[j + 1] * w1r;
                const double a3r = q3[j] * w1r - q3[j + 1] * w1i;
                const double a3i = q3[j] * w1i + q3[j + 1] * w1r;

                const double b0r = a0r + a1r, b0i = a0i + a1i;
                const double b1r = a0r - a1r, b1i = a0i - a1i;
                const double b2r = a2r + a3r, b2i = a2i + a3i;
                const double b3r = a2r - a3r, b3i = a2i - a3i;

                const double c2r = b2r * w2r - b2i * w2i;
                const double c2i = b2r * w2i + b2i * w2r;
                const double p3r = b3r * w2r - b3i * w2i;
                const double p3i = b3r * w2i + b3i * w2r;
                const double c3r = inverse ? -p3i : p3i;
                const double c3i = inverse ? p3r : -p3r;

                q0[j] = b0r + c2r;
                q0[j + 1] = b0i + c2i;
                q2[j] = b0r - c2r;
                q2[j + 1] = b0i - c2i;
                q1[j] = b1r + c3r;
                q1[j + 1] = b1i + c3i;
                q3[j] = b1r - c3r;
                q3[j + 1] = b1i - c3i;
            }
        }
    }
}

void Fft::perform (std::complex<double>* data, bool inverse) const noexcept
{
    if (size < 2)
        return;

    auto* d = reinterpret_cast<double*> (data);
    permute (d);

    // Exact: the reciprocal of a power of two is representable, so scaling early changes nothing.
    const double scale = inverse ? 1.0 / static_cast<double> (size) : 1.0;

    if (size == 2)
    {
        const double r0 = d[0], i0 = d[1], r1 = d[2], i1 = d[3];
        d[0] = (r0 + r1) * scale;
        d[1] = (i0 + i1) * scale;
        d[2] = (r0 - r1) * scale;
        d[3] = (i0 - i1) * scale;
        return;
    }

    // The first two stages only use the twiddles 1 and -i (i when inverse), so they merge into
    // one multiply-free pass.
    const double rotate = inverse ? -1.0 : 1.0;

    for (std::size_t k = 0; k < 2 * size; k += 8)
    {
        double* q = d + k;
        const double s0r = q[0] + q[2], s0i = q[1] + q[3];
        const double d0r = q[0] - q[2], d0i = q[1] - q[3];
        const double s1r = q[4] + q[6], s1i = q[5] + q[7];
        const double d1r = q[4] - q[6], d1i = q[5] - q[7];
        // d1 times -i is (d1i, -d1r); times i is (-d1i, d1r).
        const double rr = rotate * d1i;
        const double ri = -rotate * d1r;

        q[0] = (s0r + s1r) * scale;
        q[1] = (s0i + s1i) * scale;
        q[4] = (s0r - s1r) * scale;
        q[5] = (s0i - s1i) * scale;
        q[2] = (d0r + rr) * scale;
        q[3] = (d0i + ri) * scale;
        q[6] = (d0r - rr) * scale;
        q[7] = (d0i - ri) * scale;
    }

    if (inverse)
        runLateStages<true> (d, inverseTwiddles.data());
    else
        runLateStages<false> (d, forwardTwiddles.data());
}

} // namespace cadenzor
