#include "chain/OutputStage.h"
#include "dsp/TruePeakEstimator.h"
#include "dsp/Tuning.h"
#include "realtime/AllocationCounter.h"
#include "support/Signals.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace cadenzor
{
namespace
{
    using test::pi;
    constexpr double glideSeconds = 0.012;

    using test::dbToGain;
    using test::gainToDb;

    int lookaheadFor (double sampleRate) { return (int) std::lround (0.002 * sampleRate); }

    /** A stage prepared as the processor prepares it, with the stage fully on. */
    struct OutputStageFixture : ::testing::Test
    {
        void prepare (double sampleRate)
        {
            rate = sampleRate;
            lookahead = lookaheadFor (sampleRate);
            stage.prepare (rate, lookahead);
            stage.jumpToTargets (settings);
        }

        void SetUp() override { prepare (48000.0); }

        /** Runs the ceiling stage (and the second stage in streaming-safe mode) over n samples of a
            stereo source; returns the left and right outputs. */
        std::vector<std::pair<double, double>> run (int n, const std::function<std::pair<double, double> (int)>& source)
        {
            std::vector<std::pair<double, double>> out;
            out.reserve ((size_t) n);

            for (int i = 0; i < n; ++i)
            {
                auto [l, r] = source (i);
                stage.processCeiling (l, r);
                stage.processSecondTruePeak (l, r);
                out.emplace_back (l, r);
            }

            return out;
        }

        double baseCeilingDb() const { return settings.streamingSafeCeiling ? tuning::ceilingSafeDb : tuning::ceilingExactDb; }

        double rate = 48000.0;
        int lookahead = 96;
        ChainSettings settings;
        OutputStage stage;
    };

    double largestMagnitude (const std::vector<std::pair<double, double>>& out, size_t from = 0)
    {
        double peak = 0.0;
        for (size_t i = from; i < out.size(); ++i)
            peak = std::max ({ peak, std::abs (out[i].first), std::abs (out[i].second) });
        return peak;
    }

    std::function<std::pair<double, double> (int)> sine (double frequency, double sampleRate, double amplitude, double phase = 0.0)
    {
        return [=] (int n)
        {
            const auto x = amplitude * std::sin (2.0 * pi * frequency * n / sampleRate + phase);
            return std::pair { x, -0.5 * x };
        };
    }

    /** Noise at a moderate level with spikes far above any ceiling every 317 samples. */
    std::function<std::pair<double, double> (int)> spikyNoise()
    {
        auto rng = std::make_shared<std::mt19937> (7);
        return [rng] (int n)
        {
            std::uniform_real_distribution<double> dist (-0.4, 0.4);
            const auto spike = n % 317 == 100 ? 8.0 : 0.0;
            return std::pair { dist (*rng) + spike, dist (*rng) - 0.5 * spike };
        };
    }

    TEST_F (OutputStageFixture, NoSampleLeavesAboveTheCeilingWhateverTheGuard)
    {
        struct Signal
        {
            const char* name;
            std::function<std::pair<double, double> (int)> source;
        };

        const Signal signals[] = {
            { "1 kHz sine 6 dB over the ceiling", sine (1000.0, 48000.0, 2.0 * dbToGain (tuning::ceilingExactDb)) },
            { "60 Hz sine at +20 dBFS", sine (60.0, 48000.0, 10.0) },
            { "quarter-rate sine at 45 degrees", sine (12000.0, 48000.0, 3.0, pi / 4.0) },
            { "noise with spikes", spikyNoise() },
        };

        for (const auto safe : { false, true })
            for (const auto guard : { 0.0, 0.5, 1.0 })
                for (const auto& signal : signals)
                {
                    settings.streamingSafeCeiling = safe;
                    settings.transientGuard = guard;
                    prepare (48000.0);

                    const auto out = run (24000, signal.source);
                    EXPECT_LE (largestMagnitude (out), stage.getCeiling() * (1.0 + 1e-12))
                        << signal.name << ", guard " << guard << ", safe " << safe;
                }
    }

    TEST_F (OutputStageFixture, SoftClipperRoundsASineOverTheCeilingUpToButNotPastIt)
    {
        settings.transientGuard = 0.0;
        prepare (48000.0);
        const auto ceiling = dbToGain (tuning::ceilingExactDb);
        const auto threshold = ceiling * dbToGain (-tuning::clipDepthDb);
        const auto source = sine (1000.0, 48000.0, 2.0 * ceiling);
        const auto out = run (9600, source);

        const auto peak = largestMagnitude (out, 4800);
        EXPECT_LE (peak, ceiling);
        EXPECT_GT (peak, 0.999 * ceiling);

        // Rounded rather than cut: samples between the threshold and the ceiling, which a hard clip
        // would pass, are already bent down.
        int bent = 0;
        for (int n = lookahead; n < (int) out.size(); ++n)
        {
            const auto in = source (n - lookahead).first;
            if (std::abs (in) > threshold * 1.01 && std::abs (in) < ceiling)
            {
                ++bent;
                ASSERT_LT (std::abs (out[(size_t) n].first), std::abs (in)) << n;
                ASSERT_GT (std::abs (out[(size_t) n].first), threshold) << n;
            }
        }
        EXPECT_GT (bent, 100);
    }

    TEST_F (OutputStageFixture, FullGuardTurnsDownTheTwoMillisecondsBeforeASpike)
    {
        settings.transientGuard = 1.0;
        prepare (48000.0);
        constexpr int spikeAt = 2000;
        static constexpr double level = 0.5;
        const auto out = run (spikeAt + 2 * lookahead, [] (int n)
                              { return std::pair { n == spikeAt ? 4.0 : level, level }; });

        // Output sample n carries input sample n - lookahead.
        const auto ceiling = stage.getCeiling();
        EXPECT_DOUBLE_EQ (out[(size_t) (spikeAt - 1)].first, level) << "the limiter must not act before it has seen the spike";
        for (int n = spikeAt; n < spikeAt + lookahead; ++n)
        {
            EXPECT_LT (out[(size_t) n].first, level * 0.6 * ceiling) << n;
            EXPECT_LT (out[(size_t) n].second, level * 0.6 * ceiling) << n;
        }
        EXPECT_DOUBLE_EQ (out[(size_t) (spikeAt + lookahead)].first, ceiling);
    }

    TEST_F (OutputStageFixture, StreamingSafeHoldsTheTruePeakOnlyExactHoldsOnlySamplePeaks)
    {
        // 11025 Hz at 44.1 kHz with a 45 degree phase: samples at 0.7071 of a waveform peaking at 1.
        for (const auto safe : { false, true })
            for (const auto guard : { 0.0, 0.5, 1.0 })
            {
                settings.streamingSafeCeiling = safe;
                settings.transientGuard = guard;
                prepare (44100.0);
                stage.beginBlockMeters();
                const auto out = run (44100, sine (11025.0, 44100.0, 1.0, pi / 4.0));

                TruePeakEstimator meter;
                meter.prepare();
                double truePeak = 0.0;
                for (size_t i = 0; i < out.size(); ++i)
                {
                    const auto estimate = meter.process (out[i].first, out[i].second);
                    if (i >= 22050)
                        truePeak = std::max (truePeak, estimate);
                }

                const auto ceiling = stage.getCeiling();
                SCOPED_TRACE (testing::Message() << "safe " << safe << ", guard " << guard);
                EXPECT_LE (largestMagnitude (out), ceiling);

                if (safe)
                {
                    EXPECT_LE (gainToDb (truePeak), gainToDb (ceiling) + 0.001);
                }
                else
                {
                    EXPECT_GT (gainToDb (truePeak), gainToDb (ceiling) + 0.3);
                }

                // The samples alone stay under the ceiling, so only a detector that sees between
                // them makes the limiter act.
                if (guard > 0.99)
                {
                    EXPECT_EQ (stage.getLargestReduction() > 0.05, safe);
                }
            }
    }

    /** The highest true peak in dBTP as libebur128 reads it, the kind of meter delivery is checked with. */
    double independentTruePeakDb (const std::vector<std::pair<double, double>>& out, double sampleRate)
    {
        auto* state = ebur128_init (2, (unsigned long) sampleRate, EBUR128_MODE_TRUE_PEAK);
        std::vector<double> interleaved;
        interleaved.reserve (out.size() * 2);
        for (const auto& [l, r] : out)
        {
            interleaved.push_back (l);
            interleaved.push_back (r);
        }
        ebur128_add_frames_double (state, interleaved.data(), out.size());
        double peak = 0.0;
        for (unsigned int ch = 0; ch < 2; ++ch)
        {
            double channelPeak = 0.0;
            ebur128_true_peak (state, ch, &channelPeak);
            peak = std::max (peak, channelPeak);
        }
        ebur128_destroy (&state);
        return gainToDb (peak);
    }

    /** Dense, bright material driven far into the ceiling: noise with a gentle treble roll-off,
        kick-like low bursts and a few bright partials whose clipped tops overshoot between samples. */
    std::function<std::pair<double, double> (int)> brightDenseMix (double sampleRate, double level)
    {
        auto rng = std::make_shared<std::mt19937> (11);
        auto smoothed = std::make_shared<std::pair<double, double>>();
        return [=] (int n)
        {
            std::normal_distribution<double> dist (0.0, 0.3);
            smoothed->first = 0.6 * dist (*rng) + 0.4 * smoothed->first;
            smoothed->second = 0.6 * dist (*rng) + 0.4 * smoothed->second;
            const auto t = n / sampleRate;
            const auto beat = std::fmod (t, 0.5);
            const auto kick = std::exp (-beat * 18.0) * std::sin (2.0 * pi * 55.0 * beat);
            const auto bright = 0.3 * std::sin (2.0 * pi * 7040.0 * t + 0.7) + 0.2 * std::sin (2.0 * pi * 9970.0 * t);
            return std::pair { level * (smoothed->first + kick + bright), level * (smoothed->second + kick - bright) };
        };
    }

    TEST_F (OutputStageFixture, StreamingSafeHoldsMinusOneDbtpOnAnIndependentMeterAtEveryGuard)
    {
        for (const auto sampleRate : { 44100.0, 48000.0, 96000.0 })
            for (const auto guard : { 0.0, 0.25, 0.5, 0.75, 1.0 })
                for (const auto drive : { 2.0, 4.0 })
                {
                    settings.streamingSafeCeiling = true;
                    settings.transientGuard = guard;
                    prepare (sampleRate);
                    const auto out = run ((int) sampleRate * 3, brightDenseMix (sampleRate, drive));
                    EXPECT_LE (independentTruePeakDb (out, sampleRate), -1.0)
                        << sampleRate << " Hz, guard " << guard << ", drive " << drive;
                }
    }

    TEST_F (OutputStageFixture, StreamingSafeHoldsMinusOneDbtpOnAnIndependentMeterOverHardClippedTones)
    {
        // Bursts of square-topped bright tones, as a clipped synth stab or a clipped mix leaves
        // them: their harmonics crowd the top octave, where the short interpolator of a
        // BS.1770-style meter reads the waveform up to half a decibel hotter than a long one does.
        // The second stage would settle on a steady tone; a burst's first peaks are over before
        // it acts, so only the limiter with its lookahead can hold them.
        struct Tone
        {
            double sampleRate, frequency, drive, octave;
        };
        for (const auto& tone : { Tone { 44100.0, 6750.0, 1.5, 0.0 }, Tone { 48000.0, 7500.0, 1.5, 0.0 },
                                  Tone { 44100.0, 11500.0, 2.0, 0.5 }, Tone { 48000.0, 12500.0, 2.0, 0.5 },
                                  Tone { 44100.0, 6875.0, 4.0, 0.5 } })
            for (const auto guard : { 0.0, 0.5, 1.0 })
            {
                settings.streamingSafeCeiling = true;
                settings.transientGuard = guard;
                prepare (tone.sampleRate);
                const auto out = run ((int) tone.sampleRate, [&] (int n)
                                      {
                                          // 10 ms on, 240 ms off
                                          const auto t = n / tone.sampleRate;
                                          if (std::fmod (t, 0.25) > 0.01)
                                              return std::pair { 0.0, 0.0 };
                                          const auto w = 2.0 * pi * tone.frequency * t;
                                          const auto x = std::clamp (tone.drive * (std::sin (w) + tone.octave * std::sin (2.0 * w + 0.3)), -1.0, 1.0);
                                          return std::pair { x, -x }; });
                EXPECT_LE (independentTruePeakDb (out, tone.sampleRate), -1.0)
                    << tone.frequency << " Hz at " << tone.sampleRate << " Hz, guard " << guard;
            }
    }

    TEST_F (OutputStageFixture, ExactModeHoldsSamplePeaksOnTheSameMaterial)
    {
        for (const auto guard : { 0.0, 0.5, 1.0 })
        {
            settings.streamingSafeCeiling = false;
            settings.transientGuard = guard;
            prepare (44100.0);
            const auto out = run (44100 * 3, brightDenseMix (44100.0, 4.0));
            EXPECT_LE (gainToDb (largestMagnitude (out)), -0.5 + 1e-9) << "guard " << guard;
        }
    }

    TEST_F (OutputStageFixture, StreamingSafeLimiterEasesDownAheadOfAPeakInsteadOfStepping)
    {
        // A gain that steps clicks on a steady tone; one that ramps over the lookahead does not.
        settings.streamingSafeCeiling = true;
        settings.transientGuard = 1.0;
        prepare (48000.0);
        constexpr int spikeAt = 4000;
        static constexpr double level = 0.5;
        const auto out = run (spikeAt + 2 * lookahead, [] (int n)
                              { return std::pair { n == spikeAt ? 4.0 : level, level }; });

        // Output sample n carries input sample n - lookahead; the right channel shows the gain.
        const auto spikeOut = (size_t) (spikeAt + lookahead);
        const auto gainAt = [&out] (size_t n)
        { return out[n].second / level; };
        EXPECT_LE (std::abs (out[spikeOut].first), stage.getCeiling() * (1.0 + 1e-9));
        const auto lowest = gainAt (spikeOut);
        EXPECT_LT (lowest, 0.3);

        auto largestStep = 0.0;
        auto stepsDown = 0;
        for (auto n = spikeOut - (size_t) lookahead; n < spikeOut; ++n)
        {
            const auto step = gainAt (n) - gainAt (n + 1);
            EXPECT_GE (step, -1e-12) << "the gain rose on its way down at " << n;
            largestStep = std::max (largestStep, step);
            stepsDown += step > 1e-9 ? 1 : 0;
        }
        EXPECT_GE (stepsDown, lookahead / 2) << "the way down should take most of the lookahead";
        EXPECT_LT (largestStep, (1.0 - lowest) / 20.0) << "no sample-to-sample jump in the gain";
        // Down and flat before the peak arrives, so its neighbours are not louder than it.
        EXPECT_NEAR (gainAt (spikeOut - 16), lowest, 1e-9);
    }

    TEST_F (OutputStageFixture, CeilingTrimMovesTheCeilingHalfADecibelEitherWay)
    {
        for (const auto safe : { false, true })
            for (const auto trim : { -1.0, 0.0, 1.0 })
            {
                settings.streamingSafeCeiling = safe;
                settings.transientGuard = 1.0;
                settings.ceilingTrim = trim;
                prepare (48000.0);
                const auto out = run (9600, sine (1000.0, 48000.0, 2.0));

                EXPECT_NEAR (gainToDb (largestMagnitude (out, 4800)), baseCeilingDb() + 0.5 * trim, 0.01)
                    << "safe " << safe << ", trim " << trim;
            }
    }

    TEST_F (OutputStageFixture, CeilingTrimDoesNothingWhileTheStageIsOff)
    {
        settings.outputOn = false;
        for (const auto trim : { -1.0, 1.0 })
        {
            settings.ceilingTrim = trim;
            stage.setTargets (settings);
            EXPECT_DOUBLE_EQ (gainToDb (stage.getCeiling()), tuning::ceilingExactDb);
        }
    }

    TEST_F (OutputStageFixture, StageOffIsExactlyTheLookaheadDelay)
    {
        settings.outputOn = false;
        settings.transientGuard = 0.7;
        for (const auto safe : { false, true })
        {
            settings.streamingSafeCeiling = safe;
            prepare (44100.0);
            auto source = spikyNoise();
            std::vector<std::pair<double, double>> in;
            const auto out = run (8000, [&] (int n)
                                  {
            in.push_back (source (n));
            return in.back(); });

            for (int n = 0; n < 8000; ++n)
            {
                const auto expected = n < lookahead ? std::pair { 0.0, 0.0 } : in[(size_t) (n - lookahead)];
                ASSERT_EQ (out[(size_t) n], expected) << "sample " << n << ", safe " << safe;
            }
        }
    }

    TEST_F (OutputStageFixture, ClipThresholdFollowsTheClipCharacter)
    {
        // A steady level just under the threshold passes untouched, one just over it is rounded.
        settings.transientGuard = 0.0;
        const auto ceiling = dbToGain (tuning::ceilingExactDb);

        struct Case
        {
            double clip, depthInUnits;
        };

        for (const auto& c : { Case { -1.0, 6.0 }, Case { -0.5, 3.5 }, Case { 0.0, 1.0 }, Case { 1.0, 0.05 } })
        {
            settings.clip = c.clip;
            const auto threshold = ceiling * dbToGain (-std::max (c.depthInUnits * tuning::clipDepthDb, 0.05));

            for (const auto& [level, shouldChange] : { std::pair { threshold * (1.0 - 1e-9), false },
                                                       std::pair { threshold * 1.001, true } })
            {
                prepare (48000.0);
                const auto out = run (lookahead + 10, [level] (int)
                                      { return std::pair { level, -level }; });
                const auto y = out.back().first;

                if (shouldChange)
                {
                    EXPECT_LT (y, level) << "clip " << c.clip;
                    EXPECT_GT (y, threshold) << "clip " << c.clip;
                }
                else
                {
                    EXPECT_EQ (y, level) << "clip " << c.clip;
                    EXPECT_EQ (out.back().second, -level) << "clip " << c.clip;
                }
            }
        }
    }

    TEST_F (OutputStageFixture, StreamingPreviewTurnsTheMasterDownWithATwelveMillisecondRamp)
    {
        const auto turnDownDb = tuning::targetLevelStreaming - tuning::targetLevelSignature;

        auto previewGain = [this]
        {
            double l = 1.0, r = 1.0;
            stage.processStreamingPreview (&l, &r, 1);
            EXPECT_EQ (l, r);
            return l;
        };

        settings.target = 1;
        prepare (48000.0);
        EXPECT_EQ (previewGain(), 1.0);

        settings.target = 2;
        stage.setTargets (settings);
        const auto rampSamples = (int) std::lround (glideSeconds * rate);
        double g = 1.0;
        for (int n = 0; n < rampSamples; ++n)
            g = previewGain();

        const auto final = dbToGain (turnDownDb);
        EXPECT_NEAR ((1.0 - g) / (1.0 - final), 1.0 - std::exp (-1.0), 1e-3);

        for (int n = 0; n < 20 * rampSamples; ++n)
            g = previewGain();
        EXPECT_NEAR (gainToDb (g), turnDownDb, 1e-6);

        // A prepared stage starts at the preview level straight away.
        prepare (48000.0);
        EXPECT_NEAR (gainToDb (previewGain()), turnDownDb, 1e-9);
    }

    TEST_F (OutputStageFixture, MeterReportsTheLargestReductionOfTheBlock)
    {
        settings.transientGuard = 0.0;
        prepare (48000.0);
        const auto ceiling = stage.getCeiling();

        stage.beginBlockMeters();
        run (lookahead + 1, [] (int)
             { return std::pair { 0.2, -0.1 }; });
        EXPECT_EQ (stage.getLargestReduction(), 0.0) << "a level under the threshold is not reduced";

        const auto out = run (lookahead + 1, [] (int)
                              { return std::pair { 3.0, 0.1 }; });
        EXPECT_NEAR (stage.getLargestReduction(), 3.0 - out.back().first, 1e-12);
        EXPECT_GT (stage.getLargestReduction(), 3.0 - ceiling - 1e-12);

        stage.beginBlockMeters();
        EXPECT_EQ (stage.getLargestReduction(), 0.0);
    }

    TEST_F (OutputStageFixture, ProcessingNeverAllocates)
    {
        settings.streamingSafeCeiling = true;
        settings.transientGuard = 0.5;
        settings.target = 2;
        prepare (48000.0);
        test::ScopedAllocationCounter counter;

        for (int n = 0; n < 4800; ++n)
        {
            double l = 3.0 * std::sin (0.05 * n), r = std::cos (0.2 * n);
            if (n == 2400)
            {
                settings.outputOn = false;
                stage.setTargets (settings);
            }
            stage.processCeiling (l, r);
            stage.processSecondTruePeak (l, r);
            stage.processStreamingPreview (&l, &r, 1);
        }

        EXPECT_EQ (counter.count(), 0);
    }
} // namespace
} // namespace cadenzor
