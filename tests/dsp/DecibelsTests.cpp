/*
 * Holds the fast exponential, the saturation curve and the decibel conversions against the
 * standard library and known values. Errors of the exponential are counted in steps of the
 * floating-point grid, so one limit serves results from about 1e-308 to 1e307.
 */
#include "dsp/Decibels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace cadenzor
{
namespace
{
    /** How many representable doubles lie between a and b, as a fraction of the step at b. */
    double unitsInTheLastPlace (double a, double b)
    {
        // With b = 1 and a two steps above it, the result is 2. A NaN in either argument gives
        // NaN, which fails the "at most 4" checks, so it cannot slip through.
        return std::abs (a - b) / (std::nextafter (b, std::numeric_limits<double>::infinity()) - b);
    }

    TEST (Exponential, AgreesWithTheLibraryToFourUnitsInTheLastPlace)
    {
        // The whole range, the range levels and drives live in, and the edges of each reduction
        // step (x near whole multiples of ln 2 / 2, where the rounding of x / ln 2 flips).
        std::mt19937_64 random (7);
        const struct
        {
            // Between -708 and 709 the result is a normal, finite double, so the grid steps keep
            // their full relative precision.
            double lowest, highest;
        } ranges[] = { { -708.0, 709.0 }, { -30.0, 30.0 }, { -1.0e-3, 1.0e-3 } };

        for (const auto& range : ranges)
        {
            std::uniform_real_distribution<double> draw (range.lowest, range.highest);
            for (int n = 0; n < 200000; ++n)
            {
                const auto x = draw (random);
                ASSERT_LE (unitsInTheLastPlace (exponential (x), std::exp (x)), 4.0) << x;
            }
        }

        // k counts halves of ln 2: even values are the whole multiples and odd ones the points
        // where the rounding flips. 2040 halves reach about 707, just inside the range.
        for (int k = -2040; k <= 2040; ++k)
            for (const auto nudge : { -1.0e-12, 0.0, 1.0e-12 })
            {
                const auto x = k * 0.5 * std::numbers::ln2 + nudge;
                ASSERT_LE (unitsInTheLastPlace (exponential (x), std::exp (x)), 4.0) << x;
            }

        EXPECT_EQ (exponential (0.0), 1.0);
        EXPECT_EQ (exponential (-0.0), 1.0);
    }

    TEST (Exponential, OutOfRangeStaysFiniteAndNaNStaysNaN)
    {
        const auto nan = std::numeric_limits<double>::quiet_NaN();
        const auto infinity = std::numeric_limits<double>::infinity();
        const struct
        {
            // Input beyond the ends gives the value at the end: -1000 yields exp (-708), tiny but
            // not 0, and 1000 yields exp (709), not infinity.
            double x, expected;
        } cases[] = { { -1000.0, std::exp (-708.0) }, { -infinity, std::exp (-708.0) }, { 1000.0, std::exp (709.0) }, { infinity, std::exp (709.0) } };

        for (const auto& c : cases)
            EXPECT_LE (unitsInTheLastPlace (exponential (c.x), c.expected), 4.0) << c.x;

        EXPECT_TRUE (std::isnan (exponential (nan)));
        EXPECT_TRUE (std::isnan (dbToGain (nan)));
        EXPECT_TRUE (std::isnan (saturate (nan)));
    }

    TEST (Saturate, IsTanhAndReachesFullScaleExactly)
    {
        for (double x = -20.0; x <= 20.0; x += 0.001)
            ASSERT_NEAR (saturate (x), std::tanh (x), 1.0e-15) << x;

        // exp (1.0e6) does not fit a double, yet the curve must still end at exactly 1.
        for (const auto x : { 40.0, 400.0, 1.0e6 })
        {
            EXPECT_EQ (saturate (x), 1.0) << x;
            EXPECT_EQ (saturate (-x), -1.0) << x;
        }
    }

    TEST (Decibels, LevelsAndGainsMeetAtTheDecades)
    {
        const struct
        {
            double db, gain;
        } cases[] = { { 0.0, 1.0 }, { 20.0, 10.0 }, { -20.0, 0.1 }, { -120.0, 1.0e-6 }, { 6.0, 1.9952623149688795 } };

        for (const auto& c : cases)
        {
            // The tolerance scales with the gain, so 1.0e-6 is checked as strictly as 10. Squaring
            // turns a gain into a power ratio: 10 becomes 100, which is 20 dB.
            EXPECT_NEAR (dbToGain (c.db), c.gain, c.gain * 4.0e-15) << c.db;
            EXPECT_NEAR (powerRatioToDb (c.gain * c.gain), c.db, 1.0e-12) << c.db;
        }
    }
} // namespace
} // namespace cadenzor
