/*
 * Tests the biquad designs, and the filter that runs them, against closed formulas and a second,
 * simpler implementation. responseCases() supplies twelve designs with their expected gains; one
 * test measures those from the impulse response, another compares the filter's output with
 * directFormOne(). The other tests cover exact coefficients, designs at 0 dB and the state kept
 * per channel: what a change of coefficients leaves in place, what reset() clears, and that the
 * channels do not mix. The noise comes from fixed seeds, so a failure can be repeated.
 */
#include "dsp/Biquad.h"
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
    constexpr AlphaForm allForms[] = { AlphaForm::standard, AlphaForm::presence, AlphaForm::phone, AlphaForm::tilt };

    std::vector<double> noise (int length, unsigned seed) { return test::whiteNoise ((std::size_t) length, seed); }

    /** Response measured from the filter's own impulse response, so it checks process() rather
        than restating the transfer function. */
    double measuredMagnitude (const BiquadCoefficients& c, double f, double fs)
    {
        // The sum below is the Fourier transform of the impulse response at f, so it must run
        // until the response has died away: what lies beyond 65536 samples has to be far smaller
        // than the 1e-9 the test allows.
        constexpr int length = 1 << 16;
        Biquad filter;
        filter.setCoefficients (c);

        std::complex<double> sum;

        for (int n = 0; n < length; ++n)
            sum += filter.process (n == 0 ? 1.0 : 0.0) * std::polar (1.0, -2.0 * pi * f * n / fs);

        return std::abs (sum);
    }

    /** Direct form I, the textbook reference for the transposed structure. */
    std::vector<double> directFormOne (const BiquadCoefficients& c, const std::vector<double>& x)
    {
        std::vector<double> y (x.size());
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

        for (std::size_t n = 0; n < x.size(); ++n)
        {
            // a1 and a2 are subtracted, which fixes the sign convention of the coefficients. There
            // is no a0, since they are already divided by it.
            y[n] = c.b0 * x[n] + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
            // The older sample moves first; the other way round, x2 would receive the new x[n] and
            // the previous sample would be lost. The same goes for y2 and y1.
            x2 = x1;
            x1 = x[n];
            y2 = y1;
            y1 = y[n];
        }

        return y;
    }

    // Magnitudes at DC, the design frequency and Nyquist, as linear gains.
    struct ResponseCase
    {
        const char* name;
        BiquadCoefficients coefficients;
        // At f0 a shelf has half its gain in dB and a peak its full gain, whatever the alpha form,
        // so in this table the passes are what tells the forms apart.
        double f0, fs, atDc, atCentre, atNyquist;
    };

    double db (double gainDb) { return test::dbToGain (gainDb); }

    std::vector<ResponseCase> responseCases()
    {
        // RBJ passes peak at Q = sin (w0) / (2 alpha) at w0, so each alpha form shows up as a
        // distinct centre gain: 1.4142 / 2, 1.6 / 2, 1 / (2 * 0.5), 1 / 2.
        return {
            { "LP standard", BiquadCoefficients::lowPass (1000.0, 48000.0), 1000.0, 48000.0, 1.0, 0.7071, 0.0 },
            { "LP presence", BiquadCoefficients::lowPass (5000.0, 44100.0, AlphaForm::presence), 5000.0, 44100.0, 1.0, 0.8, 0.0 },
            { "LP phone", BiquadCoefficients::lowPass (3400.0, 48000.0, AlphaForm::phone), 3400.0, 48000.0, 1.0, 1.0, 0.0 },
            { "LP tilt", BiquadCoefficients::lowPass (700.0, 96000.0, AlphaForm::tilt), 700.0, 96000.0, 1.0, 0.5, 0.0 },
            { "HP standard", BiquadCoefficients::highPass (120.0, 48000.0), 120.0, 48000.0, 0.0, 0.7071, 1.0 },
            { "HP phone", BiquadCoefficients::highPass (300.0, 44100.0, AlphaForm::phone), 300.0, 44100.0, 0.0, 1.0, 1.0 },
            { "LS +6", BiquadCoefficients::lowShelf (200.0, 48000.0, 6.0), 200.0, 48000.0, db (6.0), db (3.0), 1.0 },
            { "LS -9 tilt", BiquadCoefficients::lowShelf (650.0, 44100.0, -9.0, AlphaForm::tilt), 650.0, 44100.0, db (-9.0), db (-4.5), 1.0 },
            { "HS +4", BiquadCoefficients::highShelf (8000.0, 48000.0, 4.0), 8000.0, 48000.0, 1.0, db (2.0), db (4.0) },
            { "HS -5 tilt", BiquadCoefficients::highShelf (650.0, 96000.0, -5.0, AlphaForm::tilt), 650.0, 96000.0, 1.0, db (-2.5), db (-5.0) },
            { "Peak +3 pres", BiquadCoefficients::peaking (3000.0, 48000.0, 3.0, AlphaForm::presence), 3000.0, 48000.0, 1.0, db (3.0), 1.0 },
            { "Peak -7 std", BiquadCoefficients::peaking (250.0, 44100.0, -7.0, AlphaForm::standard), 250.0, 44100.0, 1.0, db (-7.0), 1.0 },
        };
    }

    TEST (Biquad, MagnitudesAtDcCentreAndNyquistMatchClosedForms)
    {
        for (const auto& c : responseCases())
        {
            const struct
            {
                double f, expected;
            } points[] = { { 0.0, c.atDc }, { c.f0, c.atCentre }, { c.fs / 2.0, c.atNyquist } };

            for (const auto& p : points)
            {
                EXPECT_NEAR (measuredMagnitude (c.coefficients, p.f, c.fs), p.expected, 1e-9) << c.name << " at " << p.f;

                // Where a pass filter has its zero, the gain of 0 has no finite level in dB, and
                // rounding may leave a tiny residue instead. A bound of -200 dB is therefore asked
                // for there, not a value.
                if (p.expected > 0.0)
                    EXPECT_NEAR (c.coefficients.magnitudeDbAt (p.f, c.fs), 20.0 * std::log10 (p.expected), 1e-9) << c.name << " at " << p.f;
                else
                    EXPECT_LT (c.coefficients.magnitudeDbAt (p.f, c.fs), -200.0) << c.name << " at " << p.f;
            }
        }
    }

    TEST (Biquad, AlphaFormsUseTheirExactDivisors)
    {
        constexpr double f = 2500.0, fs = 48000.0, gainDb = 4.0;
        const double w0 = 2.0 * pi * f / fs;
        const double sn = std::sin (w0), cs = std::cos (w0);
        // Divided by 40 and not 20, this is the square root of the linear gain. A peak multiplies
        // alpha by it in the numerator and divides by it in the denominator, so at the centre the
        // ratio is a * a, the full 4 dB.
        const double a = std::pow (10.0, gainDb / 40.0);

        const struct
        {
            AlphaForm form;
            // Here sn is about 0.3214. The standard form gives an alpha of 0.2273 and a low-pass
            // a2 of 0.7727 / 1.2273 = 0.6296; the phone form gives 0.1607 and 0.7231.
            double alpha;
        } forms[] = {
            { AlphaForm::standard, sn / 1.4142 },
            { AlphaForm::presence, sn / 1.6 },
            { AlphaForm::phone, sn * 0.5 },
            { AlphaForm::tilt, sn },
        };

        for (const auto& [form, alpha] : forms)
        {
            const auto lp = BiquadCoefficients::lowPass (f, fs, form);
            EXPECT_NEAR (lp.a1, -2.0 * cs / (1.0 + alpha), 1e-15);
            EXPECT_NEAR (lp.a2, (1.0 - alpha) / (1.0 + alpha), 1e-15);

            const auto peak = BiquadCoefficients::peaking (f, fs, gainDb, form);
            EXPECT_NEAR (peak.b0, (1.0 + alpha * a) / (1.0 + alpha / a), 1e-15);
            EXPECT_NEAR (peak.a2, (1.0 - alpha / a) / (1.0 + alpha / a), 1e-15);
        }

        // The tolerance above is tight enough to tell 1.4142 from sqrt (2).
        const double sqrtTwoAlpha = sn / std::sqrt (2.0);
        // At this frequency the two divisors put a2 about 2.9e-6 apart, well over the 1e-7 asked
        // for.
        EXPECT_GT (std::abs (BiquadCoefficients::lowPass (f, fs).a2 - (1.0 - sqrtTwoAlpha) / (1.0 + sqrtTwoAlpha)), 1e-7);
    }

    TEST (Biquad, ShelvesAndPeaksAtZeroDbAreIdentity)
    {
        const auto input = noise (256, 1);

        for (const auto form : allForms)
        {
            for (const double f : { 40.0, 1000.0, 15000.0 })
            {
                const BiquadCoefficients designs[] = {
                    BiquadCoefficients::lowShelf (f, 48000.0, 0.0, form),
                    BiquadCoefficients::highShelf (f, 48000.0, 0.0, form),
                    BiquadCoefficients::peaking (f, 48000.0, 0.0, form),
                };

                for (const auto& c : designs)
                {
                    // At 0 dB the numerator and the denominator are the same polynomial and cancel
                    // on paper. The filter still computes with both, so its output may miss the
                    // input by rounding and is held to 1e-14 instead of equality.
                    EXPECT_NEAR (c.b0, 1.0, 1e-15);
                    EXPECT_NEAR (c.b1, c.a1, 1e-15);
                    EXPECT_NEAR (c.b2, c.a2, 1e-15);

                    Biquad filter;
                    filter.setCoefficients (c);

                    for (const double x : input)
                        ASSERT_NEAR (filter.process (x), x, 1e-14) << "at " << f;
                }
            }
        }
    }

    TEST (Biquad, DefaultCoefficientsPassThrough)
    {
        // Unlike the 0 dB designs, a filter that was given no coefficients must return its input
        // exactly, down to the last bit.
        Biquad filter;

        for (const double x : noise (64, 2))
            EXPECT_EQ (filter.process (x), x);
    }

    TEST (Biquad, TransposedFormMatchesDirectFormOne)
    {
        std::vector<double> impulse (200, 0.0);
        impulse[0] = 1.0;
        const std::vector<double> inputs[] = { impulse, noise (1000, 3) };

        for (const auto& c : responseCases())
        {
            for (const auto& input : inputs)
            {
                const auto expected = directFormOne (c.coefficients, input);

                for (const int channel : { 0, 1 })
                {
                    // A new filter for each channel lets channel 1 start from zero state too, as
                    // the reference does. The two structures round differently, hence a tolerance
                    // and not equality.
                    Biquad filter;
                    filter.setCoefficients (c.coefficients);

                    for (std::size_t n = 0; n < input.size(); ++n)
                        ASSERT_NEAR (filter.processChannel (channel, input[n]), expected[n], 1e-12) << c.name << " sample " << n;
                }
            }
        }
    }

    TEST (Biquad, StereoChannelsKeepSeparateState)
    {
        // The two sides get different noise, so state shared between the channels would pull the
        // outputs away from their references.
        const auto left = noise (500, 4);
        const auto right = noise (500, 5);
        const auto coefficients = BiquadCoefficients::peaking (900.0, 48000.0, 8.0, AlphaForm::phone);
        const auto expectedLeft = directFormOne (coefficients, left);
        const auto expectedRight = directFormOne (coefficients, right);

        Biquad stereo, byChannel;
        stereo.setCoefficients (coefficients);
        byChannel.setCoefficients (coefficients);

        for (std::size_t n = 0; n < left.size(); ++n)
        {
            double l = left[n], r = right[n];
            stereo.process (l, r);
            ASSERT_NEAR (l, expectedLeft[n], 1e-12);
            ASSERT_NEAR (r, expectedRight[n], 1e-12);

            // Interleaving the other way round must not matter either.
            ASSERT_NEAR (byChannel.processChannel (1, right[n]), expectedRight[n], 1e-12);
            ASSERT_NEAR (byChannel.processChannel (0, left[n]), expectedLeft[n], 1e-12);
        }
    }

    TEST (Biquad, SetCoefficientsKeepsStateAndResetClearsIt)
    {
        const auto input = noise (300, 6);
        const auto coefficients = BiquadCoefficients::lowShelf (300.0, 48000.0, 5.0);

        Biquad untouched, refreshed;
        untouched.setCoefficients (coefficients);
        refreshed.setCoefficients (coefficients);

        for (std::size_t n = 0; n < 100; ++n)
        {
            untouched.process (input[n]);
            refreshed.process (input[n]);
        }

        // Setting the same coefficients again after 100 samples must change nothing: had it
        // cleared the state, the next outputs would differ from those of the filter left alone.
        refreshed.setCoefficients (coefficients);

        for (std::size_t n = 100; n < input.size(); ++n)
            ASSERT_EQ (refreshed.process (input[n]), untouched.process (input[n]));

        // Switching to a pass-through still drains the old state: y = x + s1, then x + s2, then x.
        refreshed.setCoefficients ({});
        // The first output still holds s1, so it cannot be 0.5. The pass-through puts nothing new
        // into the state, which is empty after two samples, and the third output is exactly 0.5.
        EXPECT_NE (refreshed.process (0.5), 0.5);
        refreshed.process (0.5);
        EXPECT_EQ (refreshed.process (0.5), 0.5);

        // reset() must keep the coefficients, or the comparison with a fresh filter given the same
        // ones would fail. Both channels are compared, since each has its own state.
        untouched.reset();
        Biquad fresh;
        fresh.setCoefficients (coefficients);

        for (const double x : input)
            for (const int channel : { 0, 1 })
                ASSERT_EQ (untouched.processChannel (channel, x), fresh.processChannel (channel, x));
    }

    TEST (Biquad, GetCoefficientsReturnsWhatWasSet)
    {
        const auto c = BiquadCoefficients::highShelf (5000.0, 44100.0, -3.0);
        Biquad filter;
        filter.setCoefficients (c);

        // Exact equality matters because designs are also copied from one filter to another
        // through this getter, and a copy has to behave like its source.
        EXPECT_EQ (filter.getCoefficients().b0, c.b0);
        EXPECT_EQ (filter.getCoefficients().b1, c.b1);
        EXPECT_EQ (filter.getCoefficients().b2, c.b2);
        EXPECT_EQ (filter.getCoefficients().a1, c.a1);
        EXPECT_EQ (filter.getCoefficients().a2, c.a2);
    }

} // namespace
} // namespace cadenzor
