/*
 * Checks a one-pole smoother that keeps a fixed fraction of its distance to the target at each
 * step. A test sets the starting value and the coefficient, then steps towards a target and reads
 * the result.
 */
#include "dsp/Smoother.h"

#include <gtest/gtest.h>

#include <cmath>

namespace cadenzor
{
namespace
{

    struct StepCase
    {
        double seconds, sampleRate, start, target;
    };

    TEST (Smoother, CoversOneMinusOneOverEOfAStepAfterOneTimeConstant)
    {
        const StepCase cases[] = {
            { 0.01, 48000.0, 0.0, 1.0 },
            { 0.3, 44100.0, 2.0, -1.0 },
            { 0.002, 96000.0, -6.0, 0.0 },
        };

        for (const auto& c : cases)
        {
            Smoother smoother;
            smoother.set (c.start);
            smoother.setCoefficient (timeCoefficient (c.seconds, c.sampleRate));

            // Rounded, not truncated, since a product such as 0.3 * 44100 may fall just under the
            // whole number 13230.
            const auto timeConstantSamples = static_cast<int> (std::lround (c.seconds * c.sampleRate));

            for (int i = 0; i < timeConstantSamples; ++i)
                smoother.step (c.target);

            // Dividing by the signed step makes rising and falling cases comparable. From 2 to -1
            // the value reaches about 0.104, and -1.896 / -3 is 0.632.
            const double covered = (smoother.getValue() - c.start) / (c.target - c.start);
            EXPECT_NEAR (covered, 1.0 - std::exp (-1.0), 1e-9) << c.seconds << " s at " << c.sampleRate;
        }
    }

    TEST (Smoother, StepReturnsTheNewValueAndMovesByTheCoefficientFraction)
    {
        Smoother smoother;
        smoother.set (10.0);
        smoother.setCoefficient (0.75);

        // The coefficient is the part of the distance that remains: 2 + 0.75 * 8 = 8, then 2 +
        // 0.75 * 6 = 6.5.
        EXPECT_DOUBLE_EQ (smoother.step (2.0), 8.0);
        EXPECT_DOUBLE_EQ (smoother.getValue(), 8.0);
        EXPECT_DOUBLE_EQ (smoother.step (2.0), 6.5);
    }

    TEST (Smoother, ZeroCoefficientJumpsAndUnitCoefficientHolds)
    {
        Smoother jumping;
        jumping.set (3.0);
        // A time of zero must yield a coefficient of exactly 0, so the target is reached in one
        // step.
        jumping.setCoefficient (timeCoefficient (0.0, 48000.0));
        EXPECT_EQ (jumping.step (-4.0), -4.0);

        Smoother holding;
        holding.set (3.0);
        holding.setCoefficient (1.0);
        EXPECT_EQ (holding.step (-4.0), 3.0);
    }

} // namespace
} // namespace cadenzor
