#include "dsp/DualCurveConvolver.h"
#include "dsp/PartitionedConvolver.h"

#include <gtest/gtest.h>

#include <random>

using namespace cadenzor;

// The packed, shared-transform convolver must give what four separate convolvers give.
TEST (DualCurveConvolver, MatchesSeparateConvolversForBothCurvesAndChannels)
{
    std::mt19937 rng (11);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    // Lengths around the partitions' edges: the last partition may take one tap past a block.
    // Partitions are summed four at a time, so also counts that leave one or three over.
    for (const auto& [lengthA, lengthB] : { std::pair { 1, 1 }, std::pair { 8193, 8193 }, std::pair { 700, 1500 }, std::pair { 513, 512 },
                                            std::pair { 514, 1025 }, std::pair { 1024, 1026 }, std::pair { 2100, 3500 } })
    {
        std::vector<double> tapsA ((size_t) lengthA), tapsB ((size_t) lengthB);
        for (auto& t : tapsA)
            t = dist (rng);
        for (auto& t : tapsB)
            t = dist (rng) * 0.1;

        DualCurveConvolver dual;
        dual.prepare (tapsA, tapsB);
        PartitionedConvolver a, b;
        a.prepare (tapsA);
        b.prepare (tapsB);

        double worst = 0.0;
        for (int n = 0; n < 40000; ++n)
        {
            const auto left = dist (rng);
            const auto right = n % 3 == 0 ? 0.0 : dist (rng);
            const auto out = dual.processSample (left, right);
            worst = std::max ({ worst, std::abs (out.aLeft - a.processSample (0, left)), std::abs (out.aRight - a.processSample (1, right)),
                                std::abs (out.bLeft - b.processSample (0, left)), std::abs (out.bRight - b.processSample (1, right)) });
        }
        EXPECT_LT (worst, 1e-9) << lengthA << "/" << lengthB;
    }
}

TEST (DualCurveConvolver, UnitTapsDelayByOneBlock)
{
    DualCurveConvolver dual;
    dual.prepare ({ 1.0 }, { 0.5 });
    for (int n = 0; n < 2000; ++n)
    {
        const auto out = dual.processSample (n + 1.0, -(n + 1.0));
        const auto expected = n >= 512 ? n - 512 + 1.0 : 0.0;
        ASSERT_NEAR (out.aLeft, expected, 1e-9) << n;
        ASSERT_NEAR (out.aRight, -expected, 1e-9) << n;
        ASSERT_NEAR (out.bLeft, 0.5 * expected, 1e-9) << n;
    }
}

// A curve the caller stops reading is skipped; read again at any sample of a block, it must give
// exactly what a convolver that never skipped it gives.
TEST (DualCurveConvolver, ACurveReadAgainMidBlockIsExactlyWhatItWouldHaveBeen)
{
    std::mt19937 rng (5);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    std::vector<double> tapsA (3000), tapsB (3000);
    for (auto& t : tapsA)
        t = dist (rng);
    for (auto& t : tapsB)
        t = dist (rng) * 0.1;

    DualCurveConvolver always, sometimes;
    always.prepare (tapsA, tapsB);
    sometimes.prepare (tapsA, tapsB);

    // Stretches of every combination, switching at points that fall inside blocks.
    const std::pair<int, DualCurveConvolver::Wanted> stretches[] = {
        { 700, { true, true } },
        { 1300, { true, false } },
        { 333, { true, true } },
        { 2100, { false, false } },
        { 90, { false, true } },
        { 1500, { true, false } },
        { 1, { false, true } },
        { 2000, { true, true } },
    };
    int n = 0;
    for (const auto& [length, wanted] : stretches)
        for (int i = 0; i < length; ++i, ++n)
        {
            const auto left = dist (rng), right = dist (rng);
            const auto expected = always.processSample (left, right);
            const auto out = sometimes.processSample (left, right, wanted);
            if (wanted.a)
            {
                ASSERT_EQ (out.aLeft, expected.aLeft) << "sample " << n;
                ASSERT_EQ (out.aRight, expected.aRight) << "sample " << n;
            }
            if (wanted.b)
            {
                ASSERT_EQ (out.bLeft, expected.bLeft) << "sample " << n;
                ASSERT_EQ (out.bRight, expected.bRight) << "sample " << n;
            }
        }
}
