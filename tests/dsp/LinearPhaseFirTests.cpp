/*
 * Checks a filter design that turns third-octave band gains into symmetric FIR taps. The tests
 * look at the taps themselves (count, symmetry, exact values) and at the frequency response
 * measured from them. Where a curve is not flat at 0 dB, the expected gain comes from targetDb, a
 * separate statement of the smoothing, boost limiting and interpolation rules, which is itself
 * pinned by spot values at the end.
 */
#include "dsp/LinearPhaseFir.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>

namespace cadenzor
{
namespace
{

    using test::pi;
    using Bands = std::array<double, linearPhaseFirNumBands>;

    // Band centres in Hz. They must stay in ascending order, because targetDb searches them by
    // bisection and divides by the log of neighbouring ratios.
    constexpr Bands thirdOctaves { 20, 25, 31.5, 40, 50, 63, 80, 100, 125, 160, 200, 250, 315, 400, 500, 630,
                                   800, 1000, 1250, 1600, 2000, 2500, 3150, 4000, 5000, 6300, 8000, 10000,
                                   12500, 16000, 20000 };

    Bands constantCurve (double gainDb)
    {
        Bands curve {};
        curve.fill (gainDb);
        return curve;
    }

    /** A gentle wave across the bands, rising towards the top: the sort of curve the FIR is for. */
    Bands smoothCurve()
    {
        Bands curve {};

        // The sine term stays within 2 dB either way and the ramp adds 0.05 dB per band, so
        // neighbouring bands differ little. The top bands come out positive, so tests using this
        // curve keep the high boosts.
        for (std::size_t i = 0; i < curve.size(); ++i)
            curve[i] = 2.0 * std::sin (0.3 * static_cast<double> (i)) + 0.05 * static_cast<double> (i);

        return curve;
    }

    /** The target the design promises: 1-2-1 smoothed band gains (optionally without high boosts),
        linear between band centres on a log-frequency axis and flat beyond the end bands. */
    double targetDb (const Bands& curve, bool keepHighBoosts, double f)
    {
        Bands smoothed {};

        for (std::size_t i = 1; i < curve.size(); ++i)
        {
            // The last band has no upper neighbour and stands in for it itself, so its own gain
            // weighs three quarters.
            const double next = i + 1 < curve.size() ? curve[i + 1] : curve[i];
            smoothed[i] = (curve[i - 1] + 2.0 * curve[i] + next) / 4.0;
        }

        // The first band takes over its neighbour's smoothed value instead of getting one of its
        // own. Gains starting 4, 0, 0 give 1 dB in both of the first two bands.
        smoothed[0] = smoothed[1];

        // The limit comes after the smoothing, so a boost at 2000 Hz still lifts the 1600 Hz band
        // through the average. The 1800 Hz threshold separates those two centres, and cuts pass
        // unchanged.
        for (std::size_t i = 0; i < curve.size(); ++i)
            if (! keepHighBoosts && thirdOctaves[i] > 1800.0)
                smoothed[i] = std::min (smoothed[i], 0.0);

        // The two early returns also guarantee that the search below finds a band with a neighbour
        // under it, so upper - 1 is a valid index.
        if (f <= thirdOctaves.front())
            return smoothed.front();

        if (f >= thirdOctaves.back())
            return smoothed.back();

        // Finds the first centre not below f. When f is itself a centre, say 1000, the lower
        // neighbour is 800 and t becomes 1, which yields the 1000 Hz gain exactly.
        const auto upper = static_cast<std::size_t> (std::lower_bound (thirdOctaves.begin(), thirdOctaves.end(), f) - thirdOctaves.begin());
        const double t = std::log (f / thirdOctaves[upper - 1]) / std::log (thirdOctaves[upper] / thirdOctaves[upper - 1]);
        return smoothed[upper - 1] + t * (smoothed[upper] - smoothed[upper - 1]);
    }

    // Evaluates the taps' Fourier sum directly at f, so any frequency can be probed, not only
    // those on a transform grid. Taking the magnitude discards the filter's delay.
    double responseDb (const std::vector<double>& taps, double f, double fs)
    {
        std::complex<double> sum;

        for (std::size_t n = 0; n < taps.size(); ++n)
            sum += taps[n] * std::polar (1.0, -2.0 * pi * f * static_cast<double> (n) / fs);

        return 20.0 * std::log10 (std::abs (sum));
    }

    TEST (LinearPhaseFir, TapCountFollowsSampleRate)
    {
        // The count doubles, less one, with each doubling of the rate class, and 50000 and 100000
        // still belong to the class below them. It is always odd here, so there is a middle tap to
        // be symmetric about.
        const struct
        {
            double fs;
            int taps;
        } cases[] = {
            { 44100.0, 8193 },
            { 48000.0, 8193 },
            { 50000.0, 8193 },
            { 88200.0, 16385 },
            { 96000.0, 16385 },
            { 100000.0, 16385 },
            { 176400.0, 32769 },
            { 192000.0, 32769 },
        };

        for (const auto& c : cases)
            EXPECT_EQ (linearPhaseFirTapCount (c.fs), c.taps) << c.fs;

        for (const double fs : { 44100.0, 96000.0, 192000.0 })
            EXPECT_EQ (designLinearPhaseFir (thirdOctaves, constantCurve (0.0), true, fs).size(),
                       static_cast<std::size_t> (linearPhaseFirTapCount (fs)))
                << fs;
    }

    TEST (LinearPhaseFir, FlatCurveIsACentredImpulse)
    {
        for (const bool keepHighBoosts : { false, true })
        {
            const auto taps = designLinearPhaseFir (thirdOctaves, constantCurve (0.0), keepHighBoosts, 48000.0);
            ASSERT_EQ (taps.size(), 8193u);

            // A gain of 1 at each frequency is an impulse, delayed to the middle tap (8193 - 1) /
            // 2 = 4096, where the window is exactly 1. The boost setting must not matter, as
            // limiting 0 dB to 0 dB changes nothing.
            for (std::size_t n = 0; n < taps.size(); ++n)
                ASSERT_NEAR (taps[n], n == 4096 ? 1.0 : 0.0, 1e-12) << "tap " << n;
        }
    }

    TEST (LinearPhaseFir, TapsAreSymmetric)
    {
        for (const double fs : { 44100.0, 96000.0, 192000.0 })
        {
            const auto taps = designLinearPhaseFir (thirdOctaves, smoothCurve(), true, fs);

            // Pairs each tap with its mirror image. Half the odd length rounds down, which leaves
            // out the middle tap, as it has no partner.
            for (std::size_t n = 0; n < taps.size() / 2; ++n)
                ASSERT_NEAR (taps[n], taps[taps.size() - 1 - n], 1e-12) << fs << " Hz, tap " << n;
        }
    }

    TEST (LinearPhaseFir, TapsAreTheHammingWindowedInverseOfTheSampledCurve)
    {
        // Sums the real inverse DFT of the delayed, sampled target by hand at a few taps, so the
        // transform grid, the delay and the window are all checked, down to the tiny end taps.
        const auto curve = smoothCurve();

        for (const double fs : { 48000.0, 96000.0 })
        {
            const auto taps = designLinearPhaseFir (thirdOctaves, curve, true, fs);
            const auto numTaps = static_cast<long long> (taps.size());
            // The design samples its curve on a grid of twice the tap span: 8193 taps mean 16384
            // points, about 2.93 Hz apart at 48 kHz.
            const long long m = 2 * (numTaps - 1);
            const auto magnitudeAt = [&] (long long k)
            { return std::pow (10.0, targetDb (curve, true, static_cast<double> (k) * fs / static_cast<double> (m)) / 20.0); };

            for (const long long n : { 0LL, 1LL, 100LL, numTaps / 4, numTaps / 2 - 3, numTaps / 2, numTaps - 2, numTaps - 1 })
            {
                // Twice the distance from the middle tap, so it stays a whole number. The cosine
                // below then repeats every 2 * m steps, and the integer remainder keeps its angle
                // small and accurate.
                const long long offset = std::llabs (2 * n - (numTaps - 1));
                const auto cosine = [&] (long long k)
                { return std::cos (pi * static_cast<double> ((k * offset) % (2 * m)) / static_cast<double> (m)); };

                // The bins at 0 and m / 2 have no mirrored partner and count once, while those
                // between count twice. The cosine at bin 0 is 1 and is left out.
                double sum = magnitudeAt (0) + magnitudeAt (m / 2) * cosine (m / 2);

                for (long long k = 1; k < m / 2; ++k)
                    sum += 2.0 * magnitudeAt (k) * cosine (k);

                // A Hamming window: 1 at the middle tap and 0.08 at both ends, so the end taps are
                // small but not zero.
                const double window = 0.54 - 0.46 * std::cos (2.0 * pi * static_cast<double> (n) / static_cast<double> (numTaps - 1));
                EXPECT_NEAR (taps[static_cast<std::size_t> (n)], window * sum / static_cast<double> (m), 1e-12) << fs << " Hz, tap " << n;
            }
        }
    }

    TEST (LinearPhaseFir, ResponseFollowsTheSmoothedCurve)
    {
        const auto curve = smoothCurve();

        for (const double fs : { 44100.0, 48000.0, 96000.0 })
        {
            const auto taps = designLinearPhaseFir (thirdOctaves, curve, true, fs);

            // 10 Hz lies below the first band centre and tests the flat extension. The highest
            // probe stays under half of the lowest rate, 22050 Hz.
            for (const double f : { 10.0, 70.0, 180.0, 440.0, 1000.0, 2200.0, 5000.0, 9000.0, 14000.0, 19000.0 })
                EXPECT_NEAR (responseDb (taps, f, fs), targetDb (curve, true, f), 0.01) << fs << " Hz rate, at " << f << " Hz";
        }
    }

    TEST (LinearPhaseFir, HighBoostsAreDroppedUnlessKept)
    {
        // A boost that must be limited, the same boost kept, and a cut that must survive even
        // though boosts are not kept.
        const struct
        {
            double curveDb;
            bool keep;
        } cases[] = {
            { 3.0, false },
            { 3.0, true },
            { -3.0, false },
        };

        for (const auto& c : cases)
        {
            const auto curve = constantCurve (c.curveDb);
            const auto taps = designLinearPhaseFir (thirdOctaves, curve, c.keep, 48000.0);

            // The window rounds the corner at 1600 Hz slightly, hence the looser tolerance.

            for (const double f : { 100.0, 1000.0, 1600.0, 1800.0, 2000.0, 5000.0, 16000.0 })
            {
                const double expected = targetDb (curve, c.keep, f);
                EXPECT_NEAR (responseDb (taps, f, 48000.0), expected, 0.05) << c.curveDb << " dB, keep " << c.keep << ", at " << f << " Hz";
            }
        }

        // Spot values the target helper must agree with, independent of it.
        EXPECT_DOUBLE_EQ (targetDb (constantCurve (3.0), false, 1600.0), 3.0);
        EXPECT_DOUBLE_EQ (targetDb (constantCurve (3.0), false, 2000.0), 0.0);
        // Halfway down the slope from 3 dB at 1600 Hz to 0 dB at 2000 Hz. On the log axis 1800 Hz
        // is about 0.53 of the way along, which leaves roughly 1.42 dB.
        EXPECT_NEAR (targetDb (constantCurve (3.0), false, 1800.0), 3.0 * std::log (2000.0 / 1800.0) / std::log (2000.0 / 1600.0), 1e-12);
    }

} // namespace
} // namespace cadenzor
