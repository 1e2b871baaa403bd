#include "dsp/TruePeakEstimator.h"
#include "realtime/AllocationCounter.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace cadenzor
{
namespace
{
    using test::pi;

    /** Largest estimate of a fresh estimator fed a full-scale sine on both channels, from the
        first sample on (as the running true-peak maximum holds it) or once the taps are full. */
    double sinePeak (double frequency, double sampleRate, double phase, bool includeOnset, int samples = 4800)
    {
        TruePeakEstimator estimator;
        estimator.prepare();
        double peak = 0.0;

        for (int n = 0; n < samples; ++n)
        {
            const auto x = std::sin (2.0 * pi * frequency * n / sampleRate + phase);
            const auto estimate = estimator.process (x, x);
            if (includeOnset || n >= TruePeakEstimator::numTaps)
                peak = std::max (peak, estimate);
        }

        return peak;
    }

    TEST (TruePeakEstimator, QuarterRateSineAt45DegreesFindsThePeakBetweenItsSamples)
    {
        // The samples sit at +-0.7071 while the waveform peaks at 1.0 between them. Started from
        // silence, the 12-tap interpolator overshoots on the onset to 1.0124 (+0.11 dBTP); once its
        // taps are full it reads the steady tone just under full scale. The table is rate-independent.
        for (const auto rate : { 44100.0, 48000.0, 96000.0 })
        {
            const auto peak = sinePeak (rate / 4.0, rate, pi / 4.0, true);
            EXPECT_NEAR (peak, 1.0124, 5e-5) << rate;
            EXPECT_NEAR (20.0 * std::log10 (peak), 0.11, 0.005) << rate;
            EXPECT_NEAR (sinePeak (rate / 4.0, rate, pi / 4.0, false), 1.0, 0.003) << rate;
        }
    }

    TEST (TruePeakEstimator, OneKilohertzSineAt48kReadsFullScale)
    {
        EXPECT_NEAR (sinePeak (1000.0, 48000.0, 0.0, true), 1.0, 1e-12);

        // Between the samples too, whatever the phase.
        for (const auto phase : { 0.1, 0.37, pi / 4.0, 1.0, 2.5 })
            EXPECT_NEAR (sinePeak (1000.0, 48000.0, phase, false), 1.0, 1e-4) << "phase " << phase;
    }

    TEST (TruePeakEstimator, SilenceReadsExactlyZero)
    {
        TruePeakEstimator estimator;
        estimator.prepare();

        for (int n = 0; n < 100; ++n)
            ASSERT_EQ (estimator.process (0.0, 0.0), 0.0) << n;
    }

    TEST (TruePeakEstimator, DirectCurrentReadsItsOwnLevelOnEitherChannel)
    {
        struct Case
        {
            double left, right, expected;
        };

        const Case cases[] = { { 1.0, 1.0, 1.0 }, { -0.5, 0.0, 0.5 }, { 0.0, 0.25, 0.25 }, { 0.3, -0.8, 0.8 } };

        for (const auto& c : cases)
        {
            TruePeakEstimator estimator;
            estimator.prepare();
            double estimate = 0.0;

            for (int n = 0; n < TruePeakEstimator::numTaps + 4; ++n)
                estimate = estimator.process (c.left, c.right);

            EXPECT_NEAR (estimate, c.expected, 1e-12) << c.left << ", " << c.right;
        }
    }

    TEST (TruePeakEstimator, AnImpulseReadsFullHeightSixSamplesLater)
    {
        for (const auto onLeft : { true, false })
        {
            TruePeakEstimator estimator;
            estimator.prepare();
            std::vector<double> estimates;

            for (int n = 0; n < 24; ++n)
            {
                const auto x = n == 0 ? -1.0 : 0.0;
                estimates.push_back (onLeft ? estimator.process (x, 0.0) : estimator.process (0.0, x));
            }

            const auto loudest = std::max_element (estimates.begin(), estimates.end());
            EXPECT_EQ (loudest - estimates.begin(), TruePeakEstimator::lagSamples);
            EXPECT_DOUBLE_EQ (*loudest, 1.0);

            // Once the impulse has left the twelve taps nothing of it remains.
            EXPECT_EQ (estimates[TruePeakEstimator::numTaps], 0.0);
        }
    }

    TEST (TruePeakEstimator, PrepareWhilePlayingKeepsTheRecentSignal)
    {
        TruePeakEstimator estimator;
        estimator.prepare();
        estimator.process (0.9, 0.0);

        for (int n = 1; n < TruePeakEstimator::lagSamples; ++n)
            estimator.process (0.0, 0.0);

        estimator.prepare();
        EXPECT_DOUBLE_EQ (estimator.process (0.0, 0.0), 0.9);
    }

    TEST (TruePeakEstimator, TheLargestEstimateOfAStretchIsTheLargestOfItsSamplesEstimates)
    {
        using Signal = std::vector<std::pair<double, double>>;
        const auto n = 6000;
        const auto noise = test::whiteNoise ((size_t) n, 7);
        const auto quarterRateTone = [] (int i)
        { return std::sin (test::pi / 2.0 * i + test::pi / 4.0); };

        // Loud bursts between quiet passages: most groups are left out, some are not.
        Signal bursts;
        for (int i = 0; i < n; ++i)
        {
            const auto level = (i / 700) % 3 == 1 ? 1.0 : 0.02 + 0.3 * ((i / 700) % 2);
            bursts.emplace_back (level * (i % 1400 < 700 ? quarterRateTone (i) : noise[(size_t) i]), -0.5 * level * noise[(size_t) (n - 1 - i)]);
        }

        // A click at 0.8, then a tone whose samples stay at 0.75 while its waveform reaches 1.06:
        // judged by the samples alone, the tone could never beat the click.
        Signal hiddenPeaks;
        for (int i = 0; i < n; ++i)
            hiddenPeaks.emplace_back (i % 500 == 0 ? 0.8 : (i % 500 > 20 ? 0.75 / std::sqrt (0.5) * quarterRateTone (i) : 0.0), 0.0);

        // Lone clicks in silence, at every place in a group and a stretch, on either channel:
        // a click on a stretch's last pair counts, however little of it the taps have yet seen.
        Signal clicks;
        for (int i = 0; i < n; ++i)
            clicks.emplace_back (i % 97 == 0 && i % 2 == 0 ? 0.9 : 0.0, i % 97 == 0 && i % 2 == 1 ? -0.7 : 0.0);

        for (const auto* signal : { &bursts, &hiddenPeaks, &clicks })
        {
            for (const auto stretch : { 1, 5, 8, 11, 64, 65, 100, 500, 4410 })
            {
                // Also one fed both ways, as a caller that needs some estimates one at a time,
                // and one fed runs of pairs of changing lengths, as a whole file is measured.
                TruePeakEstimator oneByOne, stretches, mixed, runs;
                std::vector<double> runLeft, runRight;
                const auto runLengths = std::array { 3, 64, 1, 70, 13, 200 };
                size_t nextRun = 0;
                const auto pushRun = [&]
                {
                    runs.push (runLeft.data(), runRight.data(), runLeft.size());
                    runLeft.clear();
                    runRight.clear();
                    nextRun = (nextRun + 1) % runLengths.size();
                };
                auto expected = 0.0;
                for (int i = 0; i < n; ++i)
                {
                    const auto [left, right] = (*signal)[(size_t) i];
                    expected = std::max (expected, oneByOne.process (left, right));
                    stretches.push (left, right);
                    if (i % 7 == 3)
                        mixed.process (left, right);
                    else
                        mixed.push (left, right);
                    runLeft.push_back (left);
                    runRight.push_back (right);
                    if ((int) runLeft.size() == runLengths[nextRun])
                        pushRun();
                    if ((i + 1) % stretch == 0 || i == n - 1)
                    {
                        pushRun();
                        ASSERT_EQ (stretches.takePeak(), expected) << "stretch " << stretch << ", sample " << i;
                        ASSERT_EQ (mixed.takePeak(), expected) << "stretch " << stretch << ", sample " << i;
                        ASSERT_EQ (runs.takePeak(), expected) << "stretch " << stretch << ", sample " << i;
                        expected = 0.0;
                    }
                }
            }
        }
    }

    TEST (TruePeakEstimator, ProcessingNeverAllocates)
    {
        TruePeakEstimator estimator;
        estimator.prepare();
        test::ScopedAllocationCounter counter;

        for (int n = 0; n < 1000; ++n)
        {
            estimator.process (std::sin (0.1 * n), std::cos (0.3 * n));
            estimator.push (std::sin (0.2 * n), 0.0);
            if (n % 100 == 0)
                estimator.takePeak();
        }

        EXPECT_EQ (counter.count(), 0);
    }
} // namespace
} // namespace cadenzor
