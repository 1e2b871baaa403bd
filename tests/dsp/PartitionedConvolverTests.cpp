/*
 * Checks a block-based convolver that is fed one sample at a time per channel and answers one
 * block late. The reference is a direct sum carrying the same delay, compared sample by sample on
 * both channels. The tests go on to cover what must not carry over: signal between channels,
 * history across a second prepare, and sound from a convolver that has no taps yet.
 */
#include "dsp/PartitionedConvolver.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace cadenzor
{
namespace
{

    // The delay between a sample going in and its first effect coming out, which the reference has
    // to reproduce.
    constexpr int latency = PartitionedConvolver::blockSize;

    std::vector<double> noise (std::size_t length, unsigned seed)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<double> dist (-1.0, 1.0);
        std::vector<double> v (length);

        for (auto& x : v)
            x = dist (rng);

        return v;
    }

    /** y[t] = sum_m taps[m] x[t - latency - m], computed the slow, obvious way. */
    std::vector<double> delayedConvolution (const std::vector<double>& taps, const std::vector<double>& x)
    {
        std::vector<double> y (x.size(), 0.0);

        // The bound is written as m + latency <= t because the indices are unsigned and a
        // subtraction could wrap. At t = latency only m = 0 qualifies, giving taps[0] * x[0], and
        // earlier outputs stay 0.
        for (std::size_t t = 0; t < x.size(); ++t)
            for (std::size_t m = 0; m < taps.size() && m + latency <= t; ++m)
                y[t] += taps[m] * x[t - latency - m];

        return y;
    }

    TEST (PartitionedConvolver, UnitTapIsAOneBlockDelay)
    {
        PartitionedConvolver convolver;
        convolver.prepare ({ 1.0 });
        ASSERT_EQ (convolver.getPartitionCount(), 1);

        const auto left = noise (3000, 1);
        const auto right = noise (3000, 2);

        // The channels take turns within each sample and carry different noise, so swapped or
        // shared state would show as a mismatch.
        for (std::size_t t = 0; t < left.size(); ++t)
        {
            const double expectedLeft = t >= latency ? left[t - latency] : 0.0;
            const double expectedRight = t >= latency ? right[t - latency] : 0.0;
            ASSERT_NEAR (convolver.processSample (0, left[t]), expectedLeft, 1e-13) << "sample " << t;
            ASSERT_NEAR (convolver.processSample (1, right[t]), expectedRight, 1e-13) << "sample " << t;
        }
    }

    TEST (PartitionedConvolver, MatchesDirectConvolutionOnBothChannels)
    {
        // The sizes straddle a partition edge: 512 taps still fit in one partition, 513 need a
        // second, and 2000 need four, the last of them partly filled.
        const struct
        {
            std::size_t taps;
            int partitions;
        } cases[] = {
            { 1, 1 },
            { 511, 1 },
            { 512, 1 },
            { 513, 2 },
            { 2000, 4 },
        };

        for (const auto& c : cases)
        {
            const auto taps = noise (c.taps, static_cast<unsigned> (c.taps));
            // Longer than the filter by several blocks, so the full set of taps is in use well
            // before the end. The extra 77 samples add an odd remainder to the run.
            const auto left = noise (c.taps + 4 * latency + 77, 10);
            const auto right = noise (left.size(), 11);
            const auto expectedLeft = delayedConvolution (taps, left);
            const auto expectedRight = delayedConvolution (taps, right);

            PartitionedConvolver convolver;
            convolver.prepare (taps);
            ASSERT_EQ (convolver.getPartitionCount(), c.partitions);

            for (std::size_t t = 0; t < left.size(); ++t)
            {
                ASSERT_NEAR (convolver.processSample (0, left[t]), expectedLeft[t], 1e-10) << c.taps << " taps, left " << t;
                ASSERT_NEAR (convolver.processSample (1, right[t]), expectedRight[t], 1e-10) << c.taps << " taps, right " << t;
            }
        }
    }

    TEST (PartitionedConvolver, ChannelsRunIndependently)
    {
        // Channel 1 starts late and stays silent meanwhile; neither may leak into the other.
        const auto taps = noise (1300, 20);
        const auto signal = noise (4000, 21);
        const auto expected = delayedConvolution (taps, signal);

        PartitionedConvolver convolver;
        convolver.prepare (taps);

        // Channel 0 runs alone at first, so its position in the stream is 700 samples ahead when
        // channel 1 makes its first call.
        for (std::size_t t = 0; t < 700; ++t)
            ASSERT_NEAR (convolver.processSample (0, signal[t]), expected[t], 1e-10);

        for (std::size_t t = 700; t < signal.size(); ++t)
        {
            ASSERT_NEAR (convolver.processSample (0, signal[t]), expected[t], 1e-10) << t;
            // Compared exactly: a channel fed nothing but zeros has only zeros to sum, so even a
            // tiny leak from channel 0 would fail.
            ASSERT_EQ (convolver.processSample (1, 0.0), 0.0) << t;
        }
    }

    TEST (PartitionedConvolver, PrepareAgainStartsFromSilence)
    {
        const auto oldTaps = noise (900, 30);
        // Needs two partitions, as the 900 old taps do, so a convolver that kept old history or
        // spectra would still have a matching layout, and only the output values would give it
        // away.
        const auto newTaps = noise (600, 31);
        const auto signal = noise (3000, 32);
        const auto expected = delayedConvolution (newTaps, signal);

        PartitionedConvolver convolver;
        convolver.prepare (oldTaps);

        // Fills both channels with non-zero history, of opposite sign, before the taps are
        // replaced.
        for (const double x : noise (1234, 33))
        {
            convolver.processSample (0, x);
            convolver.processSample (1, -x);
        }

        convolver.prepare (newTaps);
        EXPECT_EQ (convolver.getPartitionCount(), 2);

        // The reference starts from silence, so the first block must be zero again, and anything
        // left of the earlier noise would appear there.
        for (std::size_t t = 0; t < signal.size(); ++t)
            for (const int channel : { 0, 1 })
                ASSERT_NEAR (convolver.processSample (channel, signal[t]), expected[t], 1e-10) << "channel " << channel << ", sample " << t;
    }

    TEST (PartitionedConvolver, SilentUntilPrepared)
    {
        PartitionedConvolver convolver;
        EXPECT_FALSE (convolver.isPrepared());
        // Processing before prepare is permitted and yields silence.
        EXPECT_EQ (convolver.processSample (0, 1.0), 0.0);

        // An empty filter still counts as prepared and occupies one partition, so callers need no
        // special case for it.
        convolver.prepare ({});
        EXPECT_TRUE (convolver.isPrepared());
        EXPECT_EQ (convolver.getPartitionCount(), 1);

        // Three blocks are long enough for input to get past the one-block delay, so the zeros
        // come from the empty filter and not from the latency.
        for (int t = 0; t < 3 * latency; ++t)
            ASSERT_EQ (convolver.processSample (1, 1.0), 0.0);
    }

} // namespace
} // namespace cadenzor
