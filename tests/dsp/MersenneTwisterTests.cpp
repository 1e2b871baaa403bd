#include "dsp/MersenneTwister.h"

#include <gtest/gtest.h>

#include <random>

// The dither is this sequence: a master rendered again, by any build, must dither alike.
TEST (MersenneTwister, GivesTheStandardSequenceThroughSeveralRefills)
{
    for (const std::uint32_t seed : { 1234u, 0u, 5489u, 0xffffffffu })
    {
        cadenzor::MersenneTwister ours (seed);
        std::mt19937 standard (seed);
        for (int i = 0; i < 5 * 624 + 7; ++i)
            ASSERT_EQ (ours(), standard()) << "seed " << seed << ", number " << i;
    }
}
