#include "Fft.h"

#include "CpuClones.h"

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
        const auto reversed = reverseBits (i, order);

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

    twiddleRe.assign (size, 0.0);
    forwardTwiddleIm.assign (size, 0.0);
    inverseTwiddleIm.assign (size, 0.0);

    for (std::size_t half = 1; half < size; half <<= 1)
    {
        const std::size_t stride = size / (2 * half);

        for (std::size_t j = 0; j < half; ++j)
        {
            const auto& w = circle[j * stride];
            twiddleRe[half + j] = w.real();
            forwardTwiddleIm[half + j] = w.imag();
            inverseTwiddleIm[half + j] = -w.imag();
        }
    }

    workRe.assign (size, 0.0);
    workIm.assign (size, 0.0);
}

void Fft::permute (double* re, double* im) const noexcept
{
    const auto* pairs = swaps.data();
    const auto count = swaps.size();

    for (std::size_t p = 0; p < count; p += 2)
    {
        std::swap (re[pairs[p]], re[pairs[p + 1]]);
        std::swap (im[pairs[p]], im[pairs[p + 1]]);
    }
}

// Products are written out because std::complex's operator* takes a slow NaN/Inf recovery
// path when -ffast-math is off. Each group is its own function so that the compiler sees its
// rows cannot overlap and runs neighbouring butterflies side by side.
namespace
{
    /** The whole transform of two points, scaled. */
    [[gnu::always_inline]] inline void twoPointTransform (double* re, double* im, double scale) noexcept
    {
        const double r0 = re[0], i0 = im[0], r1 = re[1], i1 = im[1];
        re[0] = (r0 + r1) * scale;
        im[0] = (i0 + i1) * scale;
        re[1] = (r0 - r1) * scale;
        im[1] = (i0 - i1) * scale;
    }

    /** A four-point transform, scaled: two radix-2 stages whose twiddles are only 1 and -i (i when
        inverse), so it needs no multiplies but the scaling. The decimation in time runs it first,
        on bins in bit-reversed order; the decimation in frequency last, leaving them so. */
    struct FourPoints
    {
        double r0, i0, r1, i1, r2, i2, r3, i3;
    };

    template <bool inverse>
    [[gnu::always_inline]] inline FourPoints fourPointTransform (const FourPoints& x, double scale) noexcept
    {
        constexpr double rotate = inverse ? -1.0 : 1.0;
        const double s0r = x.r0 + x.r2, s0i = x.i0 + x.i2;
        const double d0r = x.r0 - x.r2, d0i = x.i0 - x.i2;
        const double s1r = x.r1 + x.r3, s1i = x.i1 + x.i3;
        const double d1r = x.r1 - x.r3, d1i = x.i1 - x.i3;
        // d1 times -i is (d1i, -d1r); times i is (-d1i, d1r).
        const double rr = rotate * d1i;
        const double ri = -rotate * d1r;

        return { (s0r + s1r) * scale, (s0i + s1i) * scale, (d0r + rr) * scale, (d0i + ri) * scale,
                 (s0r - s1r) * scale, (s0i - s1i) * scale, (d0r - rr) * scale, (d0i - ri) * scale };
    }

    /** The four-point transform over every four values. The decimation in time reads each four in
        bit-reversed order (x0, x2, x1, x3) and writes its bins in order; the decimation in
        frequency reads in order and writes them bit-reversed (X0, X2, X1, X3). */
    template <bool inverse, bool reversedInput>
    [[gnu::always_inline]] inline void fourPointPasses (double* re, double* im, std::size_t size, double scale) noexcept
    {
        constexpr std::size_t natural[] { 0, 1, 2, 3 }, reversed[] { 0, 2, 1, 3 };
        const auto& in = reversedInput ? reversed : natural;
        const auto& out = reversedInput ? natural : reversed;
        for (std::size_t k = 0; k < size; k += 4)
        {
            double* r = re + k;
            double* i = im + k;
            const auto y = fourPointTransform<inverse> ({ r[in[0]], i[in[0]], r[in[1]], i[in[1]], r[in[2]], i[in[2]], r[in[3]], i[in[3]] }, scale);
            r[out[0]] = y.r0;
            i[out[0]] = y.i0;
            r[out[1]] = y.r1;
            i[out[1]] = y.i1;
            r[out[2]] = y.r2;
            i[out[2]] = y.i2;
            r[out[3]] = y.r3;
            i[out[3]] = y.i3;
        }
    }

    [[gnu::always_inline]] inline void singleStageGroup (double* __restrict topR, double* __restrict topI, double* __restrict bottomR, double* __restrict bottomI, const double* __restrict wr, const double* __restrict wi, std::size_t half) noexcept
    {
        for (std::size_t j = 0; j < half; ++j)
        {
            const double tr = bottomR[j] * wr[j] - bottomI[j] * wi[j];
            const double ti = bottomR[j] * wi[j] + bottomI[j] * wr[j];
            const double tR = topR[j];
            const double tI = topI[j];

            bottomR[j] = tR - tr;
            bottomI[j] = tI - ti;
            topR[j] = tR + tr;
            topI[j] = tI + ti;
        }
    }

    template <bool inverse>
    [[gnu::always_inline]] inline void doubleStageGroup (double* __restrict q0r, double* __restrict q1r, double* __restrict q2r, double* __restrict q3r, double* __restrict q0i, double* __restrict q1i, double* __restrict q2i, double* __restrict q3i, const double* __restrict w1r, const double* __restrict w1i, const double* __restrict w2r, const double* __restrict w2i, std::size_t half) noexcept
    {
        for (std::size_t j = 0; j < half; ++j)
        {
            const double a0r = q0r[j], a0i = q0i[j];
            const double a2r = q2r[j], a2i = q2i[j];
            const double a1r = q1r[j] * w1r[j] - q1i[j] * w1i[j];
            const double a1i = q1r[j] * w1i[j] + q1i[j] * w1r[j];
            const double a3r = q3r[j] * w1r[j] - q3i[j] * w1i[j];
            const double a3i = q3r[j] * w1i[j] + q3i[j] * w1r[j];

            const double b0r = a0r + a1r, b0i = a0i + a1i;
            const double b1r = a0r - a1r, b1i = a0i - a1i;
            const double b2r = a2r + a3r, b2i = a2i + a3i;
            const double b3r = a2r - a3r, b3i = a2i - a3i;

            const double c2r = b2r * w2r[j] - b2i * w2i[j];
            const double c2i = b2r * w2i[j] + b2i * w2r[j];
            const double p3r = b3r * w2r[j] - b3i * w2i[j];
            const double p3i = b3r * w2i[j] + b3i * w2r[j];
            const double c3r = inverse ? -p3i : p3i;
            const double c3i = inverse ? p3r : -p3r;

            q0r[j] = b0r + c2r;
            q0i[j] = b0i + c2i;
            q2r[j] = b0r - c2r;
            q2i[j] = b0i - c2i;
            q1r[j] = b1r + c3r;
            q1i[j] = b1i + c3i;
            q3r[j] = b1r - c3r;
            q3i[j] = b1i - c3i;
        }
    }

    /** One stage of the decimation in frequency: sum on top, difference turned by the twiddle
        below. */
    [[gnu::always_inline]] inline void decimateInFrequencyGroup (double* __restrict topR, double* __restrict topI, double* __restrict bottomR, double* __restrict bottomI, const double* __restrict wr, const double* __restrict wi, std::size_t half) noexcept
    {
        for (std::size_t j = 0; j < half; ++j)
        {
            const double dr = topR[j] - bottomR[j];
            const double di = topI[j] - bottomI[j];
            topR[j] += bottomR[j];
            topI[j] += bottomI[j];
            bottomR[j] = dr * wr[j] - di * wi[j];
            bottomI[j] = dr * wi[j] + di * wr[j];
        }
    }

    /** Two stages of the decimation in frequency on a group of four quarters: the first pairs
        quarters 0-2 and 1-3, the twiddle for 1-3 being the one for 0-2 turned by -i; the second
        pairs 0-1 and 2-3 with the shorter stage's twiddle. */
    [[gnu::always_inline]] inline void decimateInFrequencyPair (double* __restrict q0r, double* __restrict q1r, double* __restrict q2r, double* __restrict q3r, double* __restrict q0i, double* __restrict q1i, double* __restrict q2i, double* __restrict q3i, const double* __restrict w1r, const double* __restrict w1i, const double* __restrict w2r, const double* __restrict w2i, std::size_t quarter) noexcept
    {
        for (std::size_t j = 0; j < quarter; ++j)
        {
            const double a0r = q0r[j] + q2r[j], a0i = q0i[j] + q2i[j];
            const double a1r = q1r[j] + q3r[j], a1i = q1i[j] + q3i[j];
            const double d2r = q0r[j] - q2r[j], d2i = q0i[j] - q2i[j];
            // (q1 - q3) times -i.
            const double d3r = q1i[j] - q3i[j], d3i = q3r[j] - q1r[j];

            const double a2r = d2r * w1r[j] - d2i * w1i[j];
            const double a2i = d2r * w1i[j] + d2i * w1r[j];
            const double a3r = d3r * w1r[j] - d3i * w1i[j];
            const double a3i = d3r * w1i[j] + d3i * w1r[j];

            q0r[j] = a0r + a1r;
            q0i[j] = a0i + a1i;
            const double e1r = a0r - a1r, e1i = a0i - a1i;
            q1r[j] = e1r * w2r[j] - e1i * w2i[j];
            q1i[j] = e1r * w2i[j] + e1i * w2r[j];

            q2r[j] = a2r + a3r;
            q2i[j] = a2i + a3i;
            const double e3r = a2r - a3r, e3i = a2i - a3i;
            q3r[j] = e3r * w2r[j] - e3i * w2i[j];
            q3i[j] = e3r * w2i[j] + e3i * w2r[j];
        }
    }
} // namespace

// Inlined so it is compiled for the processor the transform's caller was picked for.
template <bool inverse>
[[gnu::always_inline]] inline void Fft::runLateStages (double* re, double* im, const double* wRe, const double* wIm) const noexcept
{
    std::size_t half = 4;

    // An odd number of remaining stages leaves one to run on its own.
    if (half < size && (order % 2) != 0)
    {
        for (std::size_t start = 0; start < size; start += 2 * half)
            singleStageGroup (re + start, im + start, re + start + half, im + start + half, wRe + half, wIm + half, half);

        half <<= 1;
    }

    // Stages of half-length h and 2h together: the first pairs quarters 0-1 and 2-3 of each
    // 4h group with the same twiddle; the second pairs 0-2 and 1-3, where the twiddle for 1-3
    // is the one for 0-2 turned by -i (i when inverse).
    for (; half < size; half <<= 2)
        for (std::size_t start = 0; start < size; start += 4 * half)
        {
            auto* r = re + start;
            auto* i = im + start;
            doubleStageGroup<inverse> (r, r + half, r + 2 * half, r + 3 * half, i, i + half, i + 2 * half, i + 3 * half,
                                       wRe + half, wIm + half, wRe + 2 * half, wIm + 2 * half, half);
        }
}

// Inlined so it is compiled for the processor the transform's caller was picked for.
template <bool inverse>
[[gnu::always_inline]] inline void Fft::runStagesFromBitReversed (double* re, double* im) const noexcept
{
    // Exact: the reciprocal of a power of two is representable, so scaling early changes nothing.
    const double scale = inverse ? 1.0 / static_cast<double> (size) : 1.0;

    if (size == 2)
    {
        twoPointTransform (re, im, scale);
        return;
    }

    // The first two stages, on each four bins in bit-reversed order.
    fourPointPasses<inverse, true> (re, im, size, scale);

    if (inverse)
        runLateStages<true> (re, im, twiddleRe.data(), inverseTwiddleIm.data());
    else
        runLateStages<false> (re, im, twiddleRe.data(), forwardTwiddleIm.data());
}

CADENZOR_CLONE_FOR_AVX2_FMA void Fft::performSplit (double* re, double* im, bool inverse) const noexcept
{
    if (size < 2)
        return;

    permute (re, im);
    if (inverse)
        runStagesFromBitReversed<true> (re, im);
    else
        runStagesFromBitReversed<false> (re, im);
}

CADENZOR_CLONE_FOR_AVX2_FMA void Fft::inverseFromBitReversed (double* re, double* im) const noexcept
{
    if (size >= 2)
        runStagesFromBitReversed<true> (re, im);
}

CADENZOR_CLONE_FOR_AVX2_FMA void Fft::forwardToBitReversed (double* re, double* im) const noexcept
{
    if (size < 2)
        return;

    const auto* wRe = twiddleRe.data();
    const auto* wIm = forwardTwiddleIm.data();

    // Decimation in frequency: the stages of the decimation in time, mirrored, from the longest
    // down. Two at a time, as there; an odd one left over runs alone just above the last two.
    std::size_t half = size / 2;
    const auto stagesAboveLastTwo = order - 2;
    for (int done = 0; done + 1 < stagesAboveLastTwo; done += 2, half >>= 2)
        for (std::size_t start = 0; start < size; start += 2 * half)
        {
            auto* r = re + start;
            auto* i = im + start;
            const auto quarter = half / 2;
            decimateInFrequencyPair (r, r + quarter, r + half, r + half + quarter, i, i + quarter, i + half, i + half + quarter,
                                     wRe + half, wIm + half, wRe + quarter, wIm + quarter, quarter);
        }

    if (stagesAboveLastTwo > 0 && stagesAboveLastTwo % 2 != 0)
    {
        for (std::size_t start = 0; start < size; start += 2 * half)
            decimateInFrequencyGroup (re + start, im + start, re + start + half, im + start + half, wRe + half, wIm + half, half);
        half >>= 1;
    }

    if (size == 2)
    {
        twoPointTransform (re, im, 1.0);
        return;
    }

    // The last two stages, on each four values, leave their bins bit-reversed.
    fourPointPasses<false, false> (re, im, size, 1.0);
}

void Fft::perform (std::complex<double>* data, bool inverse) noexcept
{
    auto* d = reinterpret_cast<double*> (data);
    for (std::size_t k = 0; k < size; ++k)
    {
        workRe[k] = d[2 * k];
        workIm[k] = d[2 * k + 1];
    }

    performSplit (workRe.data(), workIm.data(), inverse);

    for (std::size_t k = 0; k < size; ++k)
    {
        d[2 * k] = workRe[k];
        d[2 * k + 1] = workIm[k];
    }
}

} // namespace cadenzor
