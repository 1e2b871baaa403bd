/*
 * Checks the transform against answers obtained without it: a quadratic-time DFT, signals whose
 * spectra are known exactly, and round trips. Each test prepares an Fft with an order, which fixes
 * the size at 2^order, and then transforms a buffer in place. The expectations rest on one scaling
 * rule: the forward direction is unscaled and the inverse divides by the size. The last test uses
 * the ordinary forward transform as the reference for the bit-reversed pair, so it relies on the
 * earlier ones passing.
 */
#include "dsp/Fft.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace cadenzor
{
namespace
{

    using test::pi;
    using Complex = std::complex<double>;

    // Both parts of each value lie between -1 and 1. The braces fix the order of the two draws,
    // real before imaginary, so a seed gives the same signal on each run.
    std::vector<Complex> randomSignal (int size, unsigned seed)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<double> dist (-1.0, 1.0);
        std::vector<Complex> v (static_cast<std::size_t> (size));

        for (auto& x : v)
            x = { dist (rng), dist (rng) };

        return v;
    }

    std::vector<Complex> naiveDft (const std::vector<Complex>& x, bool inverse)
    {
        const auto n = x.size();
        const double sign = inverse ? 1.0 : -1.0;
        std::vector<Complex> out (n);

        for (std::size_t k = 0; k < n; ++k)
        {
            // Reducing k * i modulo n drops whole turns, which keeps the angle small and the
            // reference accurate. With n = 512 and k = i = 511 the product 261121 reduces to 1.
            for (std::size_t i = 0; i < n; ++i)
                out[k] += x[i] * std::polar (1.0, sign * 2.0 * pi * static_cast<double> ((k * i) % n) / static_cast<double> (n));

            // Only the inverse is scaled, so a forward pass followed by an inverse one is the
            // identity.
            if (inverse)
                out[k] /= static_cast<double> (n);
        }

        return out;
    }

    // Runs over the length of a, so b must be at least as long. The distance is taken in the
    // complex plane, so real and imaginary errors count together.
    double maxError (const std::vector<Complex>& a, const std::vector<Complex>& b)
    {
        double worst = 0.0;

        for (std::size_t i = 0; i < a.size(); ++i)
            worst = std::max (worst, std::abs (a[i] - b[i]));

        return worst;
    }

    TEST (Fft, ReportsSizeAndOrder)
    {
        for (const int order : { 0, 1, 5, 10, 13 })
        {
            Fft fft;
            fft.prepare (order);
            EXPECT_EQ (fft.getOrder(), order);
            EXPECT_EQ (fft.getSize(), 1 << order);
        }
    }

    TEST (Fft, ForwardThenInverseRestoresRandomData)
    {
        // Consecutive orders cover sizes 1 to 16384, both even and odd powers of two, and the
        // one-point transform, which must leave its value alone.
        for (int order = 0; order <= 14; ++order)
        {
            Fft fft;
            fft.prepare (order);
            const auto original = randomSignal (fft.getSize(), static_cast<unsigned> (order));
            auto data = original;

            fft.perform (data.data(), false);
            fft.perform (data.data(), true);

            EXPECT_LT (maxError (data, original), 1e-12) << "order " << order;
        }
    }

    TEST (Fft, MatchesNaiveDftBothDirections)
    {
        // The orders stop at 9 because the reference costs n squared: 512 points already take
        // 262144 terms per direction.
        for (const int order : { 1, 2, 3, 6, 9 })
        {
            Fft fft;
            fft.prepare (order);
            const auto input = randomSignal (fft.getSize(), 100u + static_cast<unsigned> (order));

            for (const bool inverse : { false, true })
            {
                // A fresh copy per direction, since perform overwrites its buffer and the
                // reference still needs the untouched input.
                auto data = input;
                fft.perform (data.data(), inverse);
                EXPECT_LT (maxError (data, naiveDft (input, inverse)), 1e-11) << "order " << order << (inverse ? " inverse" : " forward");
            }
        }
    }

    TEST (Fft, ImpulseAtZeroGivesAFlatSpectrum)
    {
        Fft fft;
        fft.prepare (8);
        std::vector<Complex> data (256);
        data[0] = 1.0;

        fft.perform (data.data(), false);

        // Only data[0] is non-zero and its factor is 1 in each bin, so no rounding is excused and
        // the comparison is exact.
        for (const auto& bin : data)
            EXPECT_EQ (bin, Complex (1.0, 0.0));
    }

    TEST (Fft, ComplexExponentialLandsInOneBin)
    {
        constexpr int order = 7;
        constexpr int size = 1 << order;
        Fft fft;
        fft.prepare (order);

        // Includes the constant (0), the alternating signal (64) and 127, which is the same as
        // frequency -1. A transform with the wrong sign in its exponent would put tone 1 in bin
        // 127.
        for (const int bin : { 0, 1, 5, 64, 127 })
        {
            std::vector<Complex> data (size);

            for (int n = 0; n < size; ++n)
                data[static_cast<std::size_t> (n)] = std::polar (1.0, 2.0 * pi * static_cast<double> ((bin * n) % size) / size);

            fft.perform (data.data(), false);

            for (int k = 0; k < size; ++k)
            {
                // The forward transform is unscaled, so 128 samples of magnitude 1 add up to 128
                // in the tone's bin and cancel in the others.
                const Complex expected = k == bin ? Complex (size, 0.0) : Complex();
                EXPECT_LT (std::abs (data[static_cast<std::size_t> (k)] - expected), 1e-11) << "tone " << bin << ", bin " << k;
            }

            // The scaled inverse brings the tone back.
            fft.perform (data.data(), true);
            // Sample 1 is checked because sample 0 is 1 for any tone, while sample 1 turns with
            // the bin: tone 64 gives -1 here.
            EXPECT_LT (std::abs (data[1] - std::polar (1.0, 2.0 * pi * bin / size)), 1e-12);
        }
    }

    // A convolution never needs its spectra in order: the forward transform may leave them
    // bit-reversed, as long as the inverse takes them that way. Both must be the ordinary
    // transforms with the bins moved, at every size.
    TEST (Fft, BitReversedSpectraAreTheTransformReordered)
    {
        for (int order = 0; order <= 13; ++order)
        {
            Fft fft;
            fft.prepare (order);
            const auto size = static_cast<std::size_t> (fft.getSize());
            const auto input = randomSignal (fft.getSize(), 300u + static_cast<unsigned> (order));
            auto expected = input;
            fft.perform (expected.data(), false);

            std::vector<double> re (size), im (size);
            for (std::size_t k = 0; k < size; ++k)
            {
                re[k] = input[k].real();
                im[k] = input[k].imag();
            }
            fft.forwardToBitReversed (re.data(), im.data());

            double worst = 0.0;
            for (std::size_t k = 0; k < size; ++k)
            {
                // Bin k of the ordinary spectrum sits at the index with its order bits mirrored.
                // With order 3, bin 1 (001) is read from 4 (100) and bin 3 (011) from 6 (110).
                const auto at = Fft::reverseBits (k, order);
                worst = std::max (worst, std::abs (Complex (re[at], im[at]) - expected[k]));
            }
            EXPECT_LT (worst, 1e-11) << "order " << order;

            // Works on the spectrum as the forward call left it, with no reordering between, and
            // must return the samples in natural order and already scaled.
            fft.inverseFromBitReversed (re.data(), im.data());
            worst = 0.0;
            for (std::size_t k = 0; k < size; ++k)
                worst = std::max (worst, std::abs (Complex (re[k], im[k]) - input[k]));
            EXPECT_LT (worst, 1e-12) << "order " << order << ", there and back";
        }
    }

} // namespace
} // namespace cadenzor
