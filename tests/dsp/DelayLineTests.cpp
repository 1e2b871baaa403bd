/*
 * Pushes a ramp through delay lines in various states and checks that each sample comes out after
 * exactly the set delay, with zeros before it.
 */
#include "dsp/DelayLine.h"

#include <gtest/gtest.h>

namespace cadenzor
{
namespace
{

    constexpr int numSamples = 20;

    double ramp (int n)
    {
        // Starting at 1 keeps the first sample distinct from the zeros of an empty line.
        return 1.0 + n;
    }

    void expectDelayedRamp (DelayLine& line, int delay)
    {
        for (int n = 0; n < numSamples; ++n)
        {
            // The line must be empty on entry. With a delay of 5, samples 0 to 4 give 0 and sample
            // 5 gives ramp (0) = 1.
            const double expected = n >= delay ? ramp (n - delay) : 0.0;
            EXPECT_EQ (line.push (ramp (n)), expected) << "delay " << delay << ", sample " << n;
        }
    }

    TEST (DelayLine, DelaysByExactlyTheRequestedSamples)
    {
        for (const int delay : { 0, 1, 5 })
        {
            DelayLine line;
            line.setDelay (delay);
            EXPECT_EQ (line.getDelay(), delay);
            expectDelayedRamp (line, delay);
        }
    }

    TEST (DelayLine, DefaultConstructedPassesThrough)
    {
        DelayLine line;
        EXPECT_EQ (line.getDelay(), 0);
        expectDelayedRamp (line, 0);
    }

    TEST (DelayLine, NegativeDelayActsAsNoDelay)
    {
        DelayLine line;
        line.setDelay (-3);
        EXPECT_EQ (line.getDelay(), 0);
        expectDelayedRamp (line, 0);
    }

    TEST (DelayLine, SettingTheDelayAgainDropsOldContents)
    {
        // The same, a shorter and a longer delay. Seven pushes overfill the five-sample line with
        // -100, a value the ramp lacks, so leftovers would show.
        for (const int newDelay : { 5, 2, 8 })
        {
            DelayLine line;
            line.setDelay (5);

            for (int n = 0; n < 7; ++n)
                line.push (-100.0);

            line.setDelay (newDelay);
            expectDelayedRamp (line, newDelay);
        }
    }

    TEST (DelayLine, ClearDropsContentsButKeepsTheDelay)
    {
        DelayLine line;
        line.setDelay (4);

        // Without the clear, these three would come out at samples 1 to 3 of the ramp.
        for (int n = 0; n < 3; ++n)
            line.push (-100.0);

        line.clear();
        EXPECT_EQ (line.getDelay(), 4);
        expectDelayedRamp (line, 4);
    }

} // namespace
} // namespace cadenzor
