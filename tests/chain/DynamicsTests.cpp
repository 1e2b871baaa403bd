#include "chain/DynamicsStages.h"
#include "dsp/Tuning.h"
#include "realtime/AllocationCounter.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <utility>
#include <vector>

namespace cadenzor
{
namespace
{
    using test::pi;
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 256;

    // 0.2 s: whole periods of every test tone below, so level and DFT readings carry no ripple.
    constexpr int window = 9600;

    constexpr double lowToneHz = 20.0;    // deep in the low band
    constexpr double midToneHz = 400.0;   // between the crossovers
    constexpr double highToneHz = 8000.0; // deep in the high band

    int samplesFor (double seconds) { return static_cast<int> (seconds * sampleRate); }

    using test::gainToDb;

    /** A stereo tone whose left and right are 90 degrees apart: its power (L^2 + R^2) / 2 is
        constant from the first sample, so detectors settle to an exact level without ripple and the
        gain a stage applies can be read sample by sample. */
    struct QuadratureTone
    {
        double hz = 1000.0;
        double powerDb = -20.0;

        void add (int n, double& left, double& right) const
        {
            const auto amplitude = std::sqrt (2.0 * std::pow (10.0, powerDb / 10.0));
            const auto phase = 2.0 * pi * hz * n / sampleRate;
            left += amplitude * std::sin (phase);
            right += amplitude * std::cos (phase);
        }
    };

    struct Stereo
    {
        std::vector<double> left, right;

        explicit Stereo (int length)
            : left (static_cast<std::size_t> (length))
            , right (static_cast<std::size_t> (length))
        {
        }

        int size() const { return static_cast<int> (left.size()); }
        double l (int n) const { return left[static_cast<std::size_t> (n)]; }
        double r (int n) const { return right[static_cast<std::size_t> (n)]; }
    };

    Stereo tones (const std::vector<QuadratureTone>& parts, int length)
    {
        Stereo s (length);
        for (int n = 0; n < length; ++n)
            for (const auto& part : parts)
                part.add (n, s.left[static_cast<std::size_t> (n)], s.right[static_cast<std::size_t> (n)]);
        return s;
    }

    Stereo noise (int length, unsigned seed)
    {
        std::mt19937 rng (seed);
        std::normal_distribution<double> dist (0.0, 0.3);
        Stereo s (length);
        for (int n = 0; n < length; ++n)
        {
            s.left[static_cast<std::size_t> (n)] = dist (rng);
            s.right[static_cast<std::size_t> (n)] = dist (rng);
        }
        return s;
    }

    /** Runs a stage over a signal sample by sample. `perBlock` sees the sample index at the start
        of every block, as the processor's per-block update would. */
    template <typename Stage>
    Stereo run (Stage& stage, const Stereo& in, const std::function<void (int)>& perBlock = {})
    {
        Stereo out (in.size());
        for (int n = 0; n < in.size(); ++n)
        {
            if (perBlock && n % blockSize == 0)
                perBlock (n);

            auto l = in.l (n);
            auto r = in.r (n);
            stage.process (l, r);
            out.left[static_cast<std::size_t> (n)] = l;
            out.right[static_cast<std::size_t> (n)] = r;
        }
        return out;
    }

    double powerAt (const Stereo& s, int n) { return s.l (n) * s.l (n) + s.r (n) * s.r (n); }

    /** Gain in dB of `out` against `in` over [start, start + length). */
    double gainDb (const Stereo& in, const Stereo& out, int start, int length)
    {
        double pIn = 0.0, pOut = 0.0;
        for (int n = start; n < start + length; ++n)
        {
            pIn += powerAt (in, n);
            pOut += powerAt (out, n);
        }
        return 10.0 * std::log10 (pOut / pIn);
    }

    double gainDbAt (const Stereo& in, const Stereo& out, int n) { return 10.0 * std::log10 (powerAt (out, n) / powerAt (in, n)); }

    /** Magnitude of one tone in both channels over the last `window` samples. */
    double toneMagnitude (const Stereo& s, double hz)
    {
        std::complex<double> left, right;
        for (int n = s.size() - window; n < s.size(); ++n)
        {
            const auto w = std::polar (1.0, -2.0 * pi * hz * n / sampleRate);
            left += s.l (n) * w;
            right += s.r (n) * w;
        }
        return std::sqrt (std::norm (left) + std::norm (right));
    }

    double referenceDb() { return tuning::targetLevelSignature + tuning::dynamicsOffsetDb; }

    ChainSettings settingsWith (std::function<void (ChainSettings&)> change)
    {
        ChainSettings s;
        s.amount = 1.0;
        s.target = 1;
        s.loudness = 0.0;
        change (s);
        return s;
    }

    //==============================================================================
    /** A multiband stage at 48 kHz already switched to `settings`, as after a prepare. */
    MultibandStage preparedMultiband (const ChainSettings& settings)
    {
        MultibandStage stage;
        stage.prepare (sampleRate);
        stage.setTargets (settings);
        stage.jumpToTargets (settings);
        return stage;
    }

    double lowThresholdDb (double tC) { return referenceDb() - 6.0 - 4.0 * std::max (tC, 0.0); }
    double highThresholdDb (double tC) { return referenceDb() - 14.0 - 4.0 * std::max (tC, 0.0); }

    struct BandCase
    {
        const char* name;
        double tC;
        bool lowBand;
        double levelOverThresholdDb;
        double expectedDb;
    };

    TEST (MultibandHold, BandGainFollowsTheHoldLawOnASteadyTone)
    {
        const BandCase cases[] = {
            { "low 10 dB over at tC +1 is pulled down 8 dB (5:1)", 1.0, true, 10.0, -8.0 },
            { "high 10 dB over at tC +1 is pulled down 8 dB", 1.0, false, 10.0, -8.0 },
            { "low 10 dB over at tC +0.5 (3:1)", 0.5, true, 10.0, -10.0 * (1.0 - 1.0 / 3.0) },
            { "low below its threshold is left alone", 1.0, true, -3.0, 0.0 },
            { "high at its threshold at tC -1 is lifted 3 dB", -1.0, false, 0.0, 3.0 },
            { "high 6 dB below at tC -1 is not lifted", -1.0, false, -6.0, 0.0 },
            { "high 3 dB below at tC -1 is lifted half way", -1.0, false, -3.0, 1.5 },
            { "the lift never exceeds 3 dB", -1.0, false, 10.0, 3.0 },
            { "half the trim lifts half as steeply", -0.5, true, 0.0, 1.5 },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            const auto settings = settingsWith ([&] (ChainSettings& s)
                                                { s.multibandOn = true; s.multibandHold = c.tC; });
            auto stage = preparedMultiband (settings);

            const auto threshold = c.lowBand ? lowThresholdDb (c.tC) : highThresholdDb (c.tC);
            const auto in = tones ({ { c.lowBand ? lowToneHz : highToneHz, threshold + c.levelOverThresholdDb } }, samplesFor (1.2));

            const auto settleEnd = in.size() - window;
            const auto out = run (stage, in, [&] (int n)
                                  { if (n + blockSize > settleEnd) stage.beginBlockMeters(); });

            EXPECT_NEAR (gainDb (in, out, settleEnd, window), c.expectedDb, 0.15);

            // Meters start every block at 0 and only go down, so a lift never shows.
            const auto metered = c.lowBand ? stage.getLowestLowBandGainDb() : stage.getLowestHighBandGainDb();
            const auto other = c.lowBand ? stage.getLowestHighBandGainDb() : stage.getLowestLowBandGainDb();
            EXPECT_NEAR (metered, std::min (c.expectedDb, 0.0), 0.15);
            EXPECT_EQ (other, 0.0);
        }
    }

    TEST (MultibandHold, MidBandPassesUntouchedWhileBothNeighboursMove)
    {
        const struct
        {
            double tC, levelOverThresholdDb, expectedNeighbourDb;
        } cases[] = { { 1.0, 10.0, -8.0 }, { -1.0, 0.0, 3.0 } };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.tC);
            const auto settings = settingsWith ([&] (ChainSettings& s)
                                                { s.multibandOn = true; s.multibandHold = c.tC; });
            auto stage = preparedMultiband (settings);

            const auto in = tones ({ { lowToneHz, lowThresholdDb (c.tC) + c.levelOverThresholdDb },
                                     { midToneHz, -12.0 },
                                     { highToneHz, highThresholdDb (c.tC) + c.levelOverThresholdDb } },
                                   samplesFor (1.2));
            const auto out = run (stage, in);

            EXPECT_NEAR (gainToDb (toneMagnitude (out, midToneHz) / toneMagnitude (in, midToneHz)), 0.0, 0.06);
            EXPECT_NEAR (gainToDb (toneMagnitude (out, lowToneHz) / toneMagnitude (in, lowToneHz)), c.expectedNeighbourDb, 0.15);
            EXPECT_NEAR (gainToDb (toneMagnitude (out, highToneHz) / toneMagnitude (in, highToneHz)), c.expectedNeighbourDb, 0.15);
        }
    }

    TEST (MultibandHold, FadesOutAndPassesTheSignalExactlyWhenNotHolding)
    {
        const struct
        {
            const char* name;
            bool mbOn;
            double tC;
        } cases[] = {
            { "switched on with a neutral trim", true, 0.0 },
            { "switched on with a trim inside the dead zone", true, -0.001 },
            { "switched off with a full trim", false, 1.0 },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            auto stage = preparedMultiband (settingsWith ([] (ChainSettings& s)
                                                          { s.multibandOn = true; s.multibandHold = 1.0; }));

            const auto settings = settingsWith ([&] (ChainSettings& s)
                                                { s.multibandOn = c.mbOn; s.multibandHold = c.tC; });
            stage.setTargets (settings);
            stage.setTargets (settings);

            const auto in = noise (samplesFor (0.4), 7);
            const auto fadeEnd = samplesFor (0.15);
            const auto out = run (stage, in, [&] (int)
                                  { stage.beginBlockMeters(); });

            // Audible at first: the stage was fully in when the switch moved.
            EXPECT_GT (std::abs (out.l (10) - in.l (10)), 1.0e-6);

            for (int n = fadeEnd; n < in.size(); ++n)
            {
                ASSERT_EQ (out.l (n), in.l (n)) << n;
                ASSERT_EQ (out.r (n), in.r (n)) << n;
            }
            EXPECT_EQ (stage.getLowestLowBandGainDb(), 0.0);
            EXPECT_EQ (stage.getLowestHighBandGainDb(), 0.0);
        }
    }

    TEST (MultibandHold, HoldsAMonoBassNoteWithoutDistortingIt)
    {
        // A mono note's power swings to zero twice a cycle; a band gain that followed the swings
        // would modulate the note into harmonics.
        auto stage = preparedMultiband (settingsWith ([] (ChainSettings& s)
                                                      { s.multibandOn = true; s.multibandHold = 1.0; }));
        constexpr double hz = 30.0;
        const auto amplitude = std::pow (10.0, (lowThresholdDb (1.0) + 10.0) / 20.0) * std::sqrt (2.0);
        Stereo in (samplesFor (1.2));
        for (int n = 0; n < in.size(); ++n)
            in.left[static_cast<std::size_t> (n)] = in.right[static_cast<std::size_t> (n)] = amplitude * std::sin (2.0 * pi * hz * n / sampleRate);
        const auto out = run (stage, in);

        EXPECT_NEAR (gainToDb (toneMagnitude (out, hz) / toneMagnitude (in, hz)), -8.0, 0.3);
        EXPECT_LT (gainToDb (toneMagnitude (out, 3.0 * hz) / toneMagnitude (out, hz)), -30.0);
    }

    /** Largest step between neighbouring samples of either channel in [start, end). */
    double largestStep (const Stereo& s, int start, int end)
    {
        double largest = 0.0;
        for (int n = std::max (start, 1); n < end; ++n)
            largest = std::max ({ largest, std::abs (s.l (n) - s.l (n - 1)), std::abs (s.r (n) - s.r (n - 1)) });
        return largest;
    }

    /** Runs a low tone through a multiband stage prepared with `from`, switching to `to` at a block
        boundary half way; returns the output and where the switch happened. */
    std::pair<Stereo, int> switchMultiband (const ChainSettings& from, const ChainSettings& to, const Stereo& in)
    {
        auto stage = preparedMultiband (from);
        const auto switchAt = in.size() / 2 / blockSize * blockSize;
        auto out = run (stage, in, [&] (int n)
                        {
        if (n == switchAt)
        {
            stage.setTargets (to);
            stage.setTargets (to);
        } });
        return { std::move (out), switchAt };
    }

    const auto holding = settingsWith ([] (ChainSettings& s)
                                       { s.multibandOn = true; s.multibandHold = 1.0; });
    const auto switchedOff = settingsWith ([] (ChainSettings& s)
                                           { s.multibandOn = false; s.multibandHold = 1.0; });
    const auto neutralTrim = settingsWith ([] (ChainSettings& s)
                                           { s.multibandOn = true; s.multibandHold = 0.0; });

    TEST (MultibandHold, SwitchingFadesTheCrossoverInAndOutWithoutAClick)
    {
        const struct
        {
            const char* name;
            ChainSettings from, to;
        } cases[] = {
            { "switched on", switchedOff, holding },
            { "switched off", holding, switchedOff },
            { "trim returned to neutral", holding, neutralTrim },
        };

        // Below the threshold nothing is held, so all that changes is the crossovers' phase shift,
        // which would jump a low note by a third of its amplitude if switched in one sample.
        const auto in = tones ({ { lowToneHz, lowThresholdDb (1.0) - 3.0 } }, samplesFor (1.0));

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            const auto [out, switchAt] = switchMultiband (c.from, c.to, in);
            const auto start = switchAt - samplesFor (0.1), end = switchAt + samplesFor (0.1);
            EXPECT_LT (largestStep (out, start, end), 1.5 * largestStep (in, start, end));
        }
    }

    TEST (MultibandHold, LeavingTheHoldFadesItOutWithTheCrossfade)
    {
        // A band held 8 dB down must come back with the 12 ms crossfade, not in one sample.
        const auto in = tones ({ { lowToneHz, lowThresholdDb (1.0) + 10.0 } }, samplesFor (1.0));

        for (const auto& to : { switchedOff, neutralTrim })
        {
            SCOPED_TRACE (to.multibandOn ? "trim returned to neutral" : "switched off");
            const auto [out, switchAt] = switchMultiband (holding, to, in);
            EXPECT_NEAR (gainDbAt (in, out, switchAt - 1), -8.0, 0.3);
            const auto start = switchAt - samplesFor (0.05), end = switchAt + samplesFor (0.05);
            EXPECT_LT (largestStep (out, start, end), 1.5 * largestStep (in, start, end));
            EXPECT_LT (gainDbAt (in, out, switchAt + samplesFor (0.003)), -4.0);
            EXPECT_GT (gainDbAt (in, out, switchAt + samplesFor (0.08)), -0.5);
        }
    }

    TEST (MultibandHold, MetersReportEachBlocksDeepestBandGain)
    {
        auto stage = preparedMultiband (settingsWith ([] (ChainSettings& s)
                                                      { s.multibandOn = true; s.multibandHold = 1.0; }));

        auto in = tones ({ { lowToneHz, lowThresholdDb (1.0) + 10.0 } }, samplesFor (1.0));
        const auto silenceStart = samplesFor (0.5);
        std::fill (in.left.begin() + silenceStart, in.left.end(), 0.0);
        std::fill (in.right.begin() + silenceStart, in.right.end(), 0.0);

        const auto lastLoudBlock = (silenceStart / blockSize - 1) * blockSize;
        double loudLow = 0.0, loudHigh = 0.0;
        run (stage, in, [&] (int n)
             {
        if (n == lastLoudBlock + blockSize)
        {
            loudLow = stage.getLowestLowBandGainDb();
            loudHigh = stage.getLowestHighBandGainDb();
        }
        stage.beginBlockMeters(); });

        EXPECT_NEAR (loudLow, -8.0, 0.15);
        EXPECT_EQ (loudHigh, 0.0);
        EXPECT_EQ (stage.getLowestLowBandGainDb(), 0.0);
        EXPECT_EQ (stage.getLowestHighBandGainDb(), 0.0);
    }

    //==============================================================================
    GlueStage preparedGlue (const ChainSettings& settings)
    {
        GlueStage stage;
        stage.prepare (sampleRate);
        stage.setTargets (settings);
        stage.jumpToTargets (settings);
        return stage;
    }

    double glueThresholdDb (const ChainSettings& s) { return referenceDb() + tuning::glueThresholdOffsetDb - 6.0 * s.glueTrim; }

    double glueRatio (const ChainSettings& s)
    {
        const auto trim = s.glueTrim < 0.0 ? 1.0 + s.glueTrim : 1.0 + 4.0 * s.glueTrim;
        return 1.0 + (tuning::glueRatioFull - 1.0) * s.amount * (1.0 + 0.8 * std::max (-s.punch, 0.0)) * trim;
    }

    double staticGlueGainDb (const ChainSettings& s, double overDb) { return -std::max (overDb, 0.0) * (1.0 - 1.0 / glueRatio (s)); }

    TEST (Glue, SettlesOnTheStaticReductionOfItsRatio)
    {
        const struct
        {
            const char* name;
            double amount, tG, punch, overDb;
        } cases[] = {
            { "full amount, neutral trims", 1.0, 0.0, 0.0, 12.0 },
            { "half amount halves the ratio's excess", 0.5, 0.0, 0.0, 12.0 },
            { "raised trim lowers the threshold and steepens", 1.0, 0.5, 0.0, 6.0 },
            { "lowered trim raises the threshold and softens", 1.0, -0.5, 0.0, 12.0 },
            { "negative punch glues harder", 1.0, 0.0, -1.0, 12.0 },
            { "positive punch keeps the ratio", 1.0, 0.0, 1.0, 12.0 },
            { "below the threshold nothing happens", 1.0, 0.0, 0.0, -3.0 },
            { "amount 0 never compresses", 0.0, 0.0, 0.0, 12.0 },
            { "fully lowered trim never compresses", 1.0, -1.0, 0.0, 12.0 },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            const auto settings = settingsWith ([&] (ChainSettings& s)
                                                {
            s.glueOn = true;
            s.amount = c.amount;
            s.glueTrim = c.tG;
            s.punch = c.punch; });
            auto stage = preparedGlue (settings);

            const auto in = tones ({ { 1000.0, glueThresholdDb (settings) + c.overDb } }, samplesFor (2.0));
            const auto settleEnd = in.size() - window;
            const auto out = run (stage, in, [&] (int n)
                                  { if (n + blockSize > settleEnd) stage.beginBlockMeters(); });

            const auto expected = staticGlueGainDb (settings, c.overDb);
            EXPECT_NEAR (gainDb (in, out, settleEnd, window), expected, 0.05);
            EXPECT_NEAR (stage.getLowestGlueGainDb(), expected, 0.05);
        }
    }

    TEST (Glue, SwitchingOffFadesToUnityGainWithinTheGlide)
    {
        const auto on = settingsWith ([] (ChainSettings& s)
                                      { s.glueOn = true; });
        const auto off = settingsWith ([] (ChainSettings& s)
                                       { s.glueOn = false; });

        auto stage = preparedGlue (on);
        stage.setTargets (off);

        const auto in = tones ({ { 1000.0, glueThresholdDb (on) + 12.0 } }, samplesFor (1.0));
        const auto fadeEnd = samplesFor (0.2);
        const auto out = run (stage, in, [&] (int n)
                              { if (n >= fadeEnd) stage.beginBlockMeters(); });

        for (int n = fadeEnd; n < in.size(); ++n)
            ASSERT_NEAR (gainDbAt (in, out, n), 0.0, 1.0e-5) << n;
        EXPECT_NEAR (stage.getLowestGlueGainDb(), 0.0, 1.0e-5);
    }

    TEST (Glue, KeepsListeningWhileOffSoSwitchingOnLandsOnTheReduction)
    {
        const auto on = settingsWith ([] (ChainSettings& s)
                                      { s.glueOn = true; });
        const auto off = settingsWith ([] (ChainSettings& s)
                                       { s.glueOn = false; });
        constexpr double overDb = 12.0;

        auto stage = preparedGlue (off);
        const auto in = tones ({ { 1000.0, glueThresholdDb (on) + overDb } }, samplesFor (1.0));
        const auto out = run (stage, in);
        for (int n = 0; n < in.size(); ++n)
            ASSERT_EQ (out.l (n), in.l (n)) << n;

        // The reduction arrives at the pace of the 12 ms switch alone, not after another attack.
        stage.setTargets (on);
        stage.beginBlockMeters();
        const auto onIn = tones ({ { 1000.0, glueThresholdDb (on) + overDb } }, samplesFor (0.003));
        const auto onOut = run (stage, onIn);

        const auto staticGain = std::pow (10.0, staticGlueGainDb (on, overDb) / 20.0);
        const auto last = onIn.size() - 1;
        const auto glide = 1.0 - std::pow (timeCoefficient (controlGlideSeconds, sampleRate), last + 1);
        EXPECT_NEAR (gainDbAt (onIn, onOut, last), gainToDb (1.0 + (staticGain - 1.0) * glide), 0.02);
        EXPECT_NEAR (stage.getLowestGlueGainDb(), glide * staticGlueGainDb (on, overDb), 0.02);
    }

    /** Reduction in dB (positive) this many seconds into a loud passage, and this many seconds after
        it ends, for a punch setting. */
    struct GlueTiming
    {
        double duringAttack, afterRelease;
    };

    GlueTiming glueTiming (double punch, double intoLoud, double afterLoud)
    {
        const auto settings = settingsWith ([&] (ChainSettings& s)
                                            { s.glueOn = true; s.punch = punch; });
        auto stage = preparedGlue (settings);

        const auto quietLevel = glueThresholdDb (settings) - 20.0;
        const auto loudLevel = glueThresholdDb (settings) + 12.0;
        const auto loudStart = samplesFor (0.5), loudEnd = samplesFor (1.5);
        auto in = tones ({ { 1000.0, quietLevel } }, samplesFor (2.0));
        const auto loud = tones ({ { 1000.0, loudLevel } }, loudEnd - loudStart);
        for (int n = 0; n < loud.size(); ++n)
        {
            in.left[static_cast<std::size_t> (loudStart + n)] = loud.l (n);
            in.right[static_cast<std::size_t> (loudStart + n)] = loud.r (n);
        }

        const auto out = run (stage, in);
        return { -gainDbAt (in, out, loudStart + samplesFor (intoLoud)), -gainDbAt (in, out, loudEnd + samplesFor (afterLoud)) };
    }

    TEST (Glue, CatchesALoudEntryQuicklyAndLetsGoSlowly)
    {
        const auto full = -staticGlueGainDb (settingsWith ([] (ChainSettings& s)
                                                           { s.glueOn = true; }),
                                             12.0);
        const auto timing = glueTiming (0.0, 0.06, 0.06);
        EXPECT_NEAR (timing.duringAttack, full, 0.1 * full);
        EXPECT_GT (timing.afterRelease, 0.5 * full);
    }

    TEST (Glue, PunchReshapesHowSoonTheGlueGrabsAndLetsGo)
    {
        const auto neutral = glueTiming (0.0, 0.01, 0.1);
        const auto punchy = glueTiming (1.0, 0.01, 0.1);
        const auto soft = glueTiming (-1.0, 0.01, 0.1);

        EXPECT_LT (punchy.duringAttack, 0.8 * neutral.duringAttack);
        EXPECT_LT (punchy.afterRelease, 0.8 * neutral.afterRelease);
        EXPECT_GT (soft.duringAttack, 1.1 * neutral.duringAttack);
    }

    TEST (Glue, MeterHoldsTheDeepestReductionOfEachBlockOnly)
    {
        const auto settings = settingsWith ([] (ChainSettings& s)
                                            { s.glueOn = true; });
        auto stage = preparedGlue (settings);

        // Quiet, a loud burst, quiet again: the burst's block reports its deepest point, and a
        // block after the recovery reports nothing.
        auto in = tones ({ { 1000.0, glueThresholdDb (settings) - 10.0 } }, samplesFor (1.0));
        const auto burst = tones ({ { 1000.0, glueThresholdDb (settings) + 9.0 } }, samplesFor (0.05));
        const auto burstStart = samplesFor (0.5);
        for (int n = 0; n < burst.size(); ++n)
        {
            in.left[static_cast<std::size_t> (burstStart + n)] += burst.l (n);
            in.right[static_cast<std::size_t> (burstStart + n)] += burst.r (n);
        }

        stage.beginBlockMeters();
        const auto out = run (stage, in);

        double deepest = 0.0;
        for (int n = 0; n < in.size(); ++n)
            deepest = std::min (deepest, gainDbAt (in, out, n));
        EXPECT_LT (deepest, -1.0);
        EXPECT_NEAR (stage.getLowestGlueGainDb(), deepest, 1.0e-9);

        stage.beginBlockMeters();
        EXPECT_EQ (stage.getLowestGlueGainDb(), 0.0);

        const auto recovery = tones ({ { 1000.0, glueThresholdDb (settings) - 10.0 } }, samplesFor (2.0));
        run (stage, recovery, [&] (int)
             { stage.beginBlockMeters(); });
        EXPECT_GT (stage.getLowestGlueGainDb(), -1.0e-3);
    }

    //==============================================================================
    PunchStage preparedPunch (double punch)
    {
        PunchStage stage;
        stage.prepare (sampleRate);
        stage.setTargets (settingsWith ([&] (ChainSettings& s)
                                        { s.punch = punch; }));
        return stage;
    }

    /** Silence, then a tone that starts at full level. */
    Stereo onsetAfterSilence (int silence, int length)
    {
        auto s = tones ({ { 220.0, -12.0 } }, length);
        std::fill_n (s.left.begin(), silence, 0.0);
        std::fill_n (s.right.begin(), silence, 0.0);
        return s;
    }

    TEST (Punch, NeutralSettingPassesEverySampleUntouched)
    {
        for (const auto punch : { 0.0, 0.004, -0.004 })
        {
            SCOPED_TRACE (punch);
            auto stage = preparedPunch (punch);
            auto in = onsetAfterSilence (samplesFor (0.05), samplesFor (0.3));
            const auto hiss = noise (in.size(), 3);
            for (int n = 0; n < in.size(); ++n)
                in.left[static_cast<std::size_t> (n)] += 0.1 * hiss.l (n);

            const auto out = run (stage, in);
            for (int n = 0; n < in.size(); ++n)
            {
                ASSERT_EQ (out.l (n), in.l (n)) << n;
                ASSERT_EQ (out.r (n), in.r (n)) << n;
            }
        }
    }

    TEST (Punch, ShapesASharpOnsetByUpToSevenPointTwoDecibels)
    {
        const struct
        {
            double punch, onsetDb;
        } cases[] = { { 1.0, 7.2 }, { -1.0, -7.2 }, { 0.5, 3.6 } };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.punch);
            auto stage = preparedPunch (c.punch);
            const auto silence = samplesFor (0.1);
            const auto in = onsetAfterSilence (silence, samplesFor (1.6));
            const auto out = run (stage, in);

            for (int n = silence; n < silence + samplesFor (0.001); ++n)
                ASSERT_NEAR (gainDbAt (in, out, n), c.onsetDb, 0.05) << n - silence;

            // A sustained note is left at its own level once the envelopes agree again.
            EXPECT_NEAR (gainDb (in, out, in.size() - window, window), 0.0, 0.1);
        }
    }

    TEST (Punch, TurningItUpMidNoteDoesNotTreatTheNoteAsAnOnset)
    {
        auto stage = preparedPunch (0.0);
        const auto in = tones ({ { 220.0, -12.0 } }, samplesFor (0.6));
        const auto turnUp = samplesFor (0.3);
        const auto out = run (stage, in, [&] (int n)
                              {
        if (n >= turnUp)
            stage.setTargets (settingsWith ([] (ChainSettings& s) { s.punch = 1.0; })); });

        for (int n = turnUp; n < in.size(); ++n)
            ASSERT_NEAR (gainDbAt (in, out, n), 0.0, 0.05) << n;
    }

    TEST (Punch, ShapesTheBodyOfAHitAndLessSoWhenHitsFollowClosely)
    {
        // Two drum-like hits 100 ms apart, each decaying with 30 ms.
        const auto firstHit = samplesFor (0.1), secondHit = samplesFor (0.2);
        auto in = tones ({ { 220.0, -6.0 } }, samplesFor (0.3));
        for (int n = 0; n < in.size(); ++n)
        {
            const auto sinceHit = n < firstHit ? -1 : n - (n < secondHit ? firstHit : secondHit);
            const auto envelope = sinceHit < 0 ? 0.0 : std::exp (-sinceHit / (0.03 * sampleRate));
            in.left[static_cast<std::size_t> (n)] *= envelope;
            in.right[static_cast<std::size_t> (n)] *= envelope;
        }

        for (const auto punch : { 1.0, -1.0 })
        {
            SCOPED_TRACE (punch);
            auto stage = preparedPunch (punch);
            const auto out = run (stage, in);

            const auto body = punch * gainDbAt (in, out, firstHit + samplesFor (0.02));
            const auto firstEdge = punch * gainDbAt (in, out, firstHit + samplesFor (0.005));
            const auto secondEdge = punch * gainDbAt (in, out, secondHit + samplesFor (0.005));
            EXPECT_GT (body, 1.5);
            EXPECT_LT (secondEdge, firstEdge - 1.0);
            EXPECT_GT (secondEdge, 1.0);
        }
    }

    //==============================================================================
    WarmthStage preparedWarmth (const ChainSettings& settings)
    {
        WarmthStage stage;
        stage.prepare (sampleRate);
        stage.setTargets (settings);
        stage.jumpToTargets (settings);
        return stage;
    }

    /** The chain runs these stages over runs of pairs, which take other paths through the code
        than pair by pair; both must give the same samples, settled or switching either way. */
    template <typename Stage>
    void expectRunsSoundAsPairByPair (const char* stageName, Stage (*prepared) (const ChainSettings&), bool ChainSettings::*stageOn, double ChainSettings::*trim, double trimValue)
    {
        SCOPED_TRACE (stageName);
        const auto switched = [&] (bool isOn)
        {
            return settingsWith ([&] (ChainSettings& s)
                                 { s.*stageOn = isOn; s.*trim = trimValue; });
        };
        const auto on = switched (true), off = switched (false);
        const struct
        {
            const char* name;
            const ChainSettings& from;
            const ChainSettings& to;
        } cases[] = { { "settled on", on, on }, { "switching on", off, on }, { "switching off", on, off }, { "settled off", off, off } };

        // Loud noise with a quiet stretch in the middle, so the dynamics reduce, recover and lift.
        auto in = noise (samplesFor (0.4), 17);
        for (int n = samplesFor (0.15); n < samplesFor (0.25); ++n)
        {
            in.left[(size_t) n] *= 0.01;
            in.right[(size_t) n] *= 0.01;
        }

        for (const auto& c : cases)
            for (const auto runLength : { 1, 7, 64, 100 })
            {
                SCOPED_TRACE (testing::Message() << c.name << ", runs of " << runLength);
                auto single = prepared (c.from);
                auto runs = prepared (c.from);
                auto out = in;
                auto changed = false;

                for (int n = 0; n < in.size(); n += runLength)
                {
                    if (n % blockSize < runLength)
                    {
                        single.setTargets (c.to);
                        runs.setTargets (c.to);
                    }
                    const auto count = std::min (runLength, in.size() - n);
                    runs.process (out.left.data() + n, out.right.data() + n, (std::size_t) count);
                    for (int i = n; i < n + count; ++i)
                    {
                        auto l = in.l (i), r = in.r (i);
                        single.process (l, r);
                        ASSERT_EQ (out.l (i), l) << i;
                        ASSERT_EQ (out.r (i), r) << i;
                        changed = changed || ! std::equal_to<>() (l, in.l (i));
                    }
                }
                EXPECT_EQ (changed, &c.from == &on || &c.to == &on);
            }
    }

    TEST (Dynamics, EveryStageSoundsTheSameOverARunAsPairByPair)
    {
        expectRunsSoundAsPairByPair ("multiband hold, compressing", preparedMultiband, &ChainSettings::multibandOn, &ChainSettings::multibandHold, 0.8);
        expectRunsSoundAsPairByPair ("multiband hold, lifting", preparedMultiband, &ChainSettings::multibandOn, &ChainSettings::multibandHold, -0.8);
        expectRunsSoundAsPairByPair ("glue", preparedGlue, &ChainSettings::glueOn, &ChainSettings::glueTrim, 0.8);
        expectRunsSoundAsPairByPair ("warmth", preparedWarmth, &ChainSettings::warmthOn, &ChainSettings::warmthDrive, 0.7);
    }

    TEST (Warmth, PassesTheSignalUnchangedWithoutDriveOrOnceSwitchedOff)
    {
        const auto noDrive = settingsWith ([] (ChainSettings& s)
                                           { s.warmthOn = true; s.amount = 0.0; });
        auto idle = preparedWarmth (noDrive);
        const auto in = noise (samplesFor (0.3), 11);
        auto out = run (idle, in);
        for (int n = 0; n < in.size(); ++n)
            ASSERT_EQ (out.l (n), in.l (n)) << n;

        auto switched = preparedWarmth (settingsWith ([] (ChainSettings& s)
                                                      { s.warmthOn = true; }));
        const auto off = settingsWith ([] (ChainSettings& s)
                                       { s.warmthOn = false; });
        switched.setTargets (off);
        switched.setTargets (off);
        out = run (switched, in);
        EXPECT_NE (out.l (0), in.l (0));
        for (int n = samplesFor (0.15); n < in.size(); ++n)
            ASSERT_EQ (out.l (n), in.l (n)) << n;
    }

    TEST (Warmth, FullScaleLandsOnTheSameLevelWhateverTheDrive)
    {
        const auto fullScale = std::tanh (tuning::warmthDriveFull) / tuning::warmthDriveFull;

        for (const auto amount : { 0.1, 0.5, 1.0 })
            for (const auto tW : { -1.0, 0.0, 1.0 })
            {
                SCOPED_TRACE (testing::Message() << "amount " << amount << ", tW " << tW);
                auto stage = preparedWarmth (settingsWith ([&] (ChainSettings& s)
                                                           {
                s.warmthOn = true;
                s.amount = amount;
                s.warmthDrive = tW; }));

                double left = 1.0, right = -1.0;
                stage.process (left, right);
                EXPECT_NEAR (left, fullScale, 1.0e-12);
                EXPECT_NEAR (right, -fullScale, 1.0e-12);

                // A saturator: half scale comes out above half of where full scale lands.
                double half = 0.5, quiet = 0.0;
                stage.process (half, quiet);
                EXPECT_GT (half, 0.5 * fullScale);
            }
    }

    TEST (Warmth, EachTrimStepIsWorthFourTimesTheAmount)
    {
        const auto in = noise (samplesFor (0.05), 13);
        const struct
        {
            double amount, tW, sameAsAmount;
        } cases[] = { { 0.25, 1.0, 1.0 }, { 1.0, -1.0, 0.25 }, { 0.5, 0.5, 1.0 } };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << "amount " << c.amount << ", tW " << c.tW);
            auto trimmed = preparedWarmth (settingsWith ([&] (ChainSettings& s)
                                                         { s.amount = c.amount; s.warmthDrive = c.tW; }));
            auto plain = preparedWarmth (settingsWith ([&] (ChainSettings& s)
                                                       { s.amount = c.sameAsAmount; }));
            const auto a = run (trimmed, in);
            const auto b = run (plain, in);
            for (int n = 0; n < in.size(); ++n)
                ASSERT_NEAR (a.l (n), b.l (n), 1.0e-12) << n;
        }
    }

    TEST (Warmth, QuietSignalsKeepTheirLevelAtFullAmountAndMoreDriveBendsLoudPeaksFurther)
    {
        auto stage = preparedWarmth (settingsWith ([] (ChainSettings& s)
                                                   { s.warmthOn = true; }));
        const auto in = tones ({ { 1000.0, -80.0 } }, samplesFor (0.05));
        const auto out = run (stage, in);
        EXPECT_NEAR (gainDb (in, out, 0, in.size()), 0.0, 1.0e-6);

        // Harder drive makes the same loud peak bend further.
        const auto loud = tones ({ { 1000.0, -6.0 } }, samplesFor (0.05));
        const auto neutral = gainDb (loud, run (stage, loud), 0, loud.size());
        auto driven = preparedWarmth (settingsWith ([] (ChainSettings& s)
                                                    { s.warmthOn = true; s.warmthDrive = 1.0; }));
        const auto quietGainDriven = gainDb (in, run (driven, in), 0, in.size());
        const auto loudGainDriven = gainDb (loud, run (driven, loud), 0, loud.size());
        EXPECT_LT (neutral, 0.0);
        EXPECT_LT (loudGainDriven - quietGainDriven, neutral);
    }

    //==============================================================================
    /** The two threshold-driven stages in their chain order. */
    struct DynamicsChain
    {
        MultibandStage multiband;
        GlueStage glue;

        explicit DynamicsChain (const ChainSettings& settings)
        {
            multiband.prepare (sampleRate);
            glue.prepare (sampleRate);
            multiband.setTargets (settings);
            glue.setTargets (settings);
            multiband.jumpToTargets (settings);
            glue.jumpToTargets (settings);
        }

        void process (double& left, double& right)
        {
            multiband.process (left, right);
            glue.process (left, right);
        }
    };

    TEST (DynamicsReference, EveryThresholdMovesWithTheTargetSoTheCompressionIsTheSame)
    {
        const auto signatureBase = tuning::targetLevelSignature;
        const struct
        {
            const char* name;
            int target;
            double loudness;
            double baseDb;
        } cases[] = {
            { "signature", 1, 0.0, signatureBase },
            { "club", 0, 0.0, tuning::targetLevelClub },
            { "streaming preview, processed at the signature level", 2, 0.0, signatureBase },
            { "signature, 3 dB quieter", 1, -3.0, signatureBase - 3.0 },
            { "club, 2 dB louder", 0, 2.0, tuning::targetLevelClub + 2.0 },
        };

        // The first case is the reference the others must match.
        double reference = 0.0;
        for (const auto& c : cases)
        {
            const auto isReference = &c == &cases[0];
            SCOPED_TRACE (c.name);
            const auto settings = settingsWith ([&] (ChainSettings& s)
                                                {
            s.target = c.target;
            s.loudness = c.loudness;
            s.multibandOn = true;
            s.multibandHold = 1.0;
            s.glueOn = true; });
            EXPECT_NEAR (dynamicsReferenceDb (settings) - dynamicsReferenceDb (settingsWith ([] (ChainSettings&) {})),
                         c.baseDb - signatureBase, 1.0e-12);

            // The song arrives shifted by the same amount the target gain would shift it.
            const auto shift = c.baseDb - signatureBase;
            DynamicsChain chain (settings);
            const auto in = tones ({ { lowToneHz, -12.0 + shift }, { 1000.0, -4.0 + shift } }, samplesFor (1.2));
            const auto out = run (chain, in);
            const auto gain = gainDb (in, out, in.size() - window, window);

            if (isReference)
            {
                reference = gain;
                EXPECT_LT (reference, -1.0);
            }
            EXPECT_NEAR (gain, reference, 1.0e-6);
        }
    }

    TEST (DynamicsRealtime, ProcessingAndBlockUpdatesNeverAllocate)
    {
        const auto settings = settingsWith ([] (ChainSettings& s)
                                            {
        s.multibandOn = true;
        s.multibandHold = 0.7;
        s.glueOn = true;
        s.warmthOn = true;
        s.punch = 0.5; });

        MultibandStage multiband;
        GlueStage glue;
        PunchStage punch;
        WarmthStage warmth;
        multiband.prepare (sampleRate);
        glue.prepare (sampleRate);
        punch.prepare (sampleRate);
        warmth.prepare (sampleRate);
        const auto in = noise (samplesFor (0.5), 5);

        test::ScopedAllocationCounter allocations;
        double sum = 0.0;
        for (int n = 0; n < in.size(); ++n)
        {
            if (n % blockSize == 0)
            {
                auto s = settings;
                s.multibandHold = (n / blockSize) % 2 == 0 ? 0.7 : -0.7;
                multiband.setTargets (s);
                glue.setTargets (s);
                warmth.setTargets (s);
                multiband.setTargets (s);
                glue.setTargets (s);
                punch.setTargets (s);
                warmth.setTargets (s);
                multiband.beginBlockMeters();
                glue.beginBlockMeters();
            }

            auto l = in.l (n);
            auto r = in.r (n);
            multiband.process (l, r);
            glue.process (l, r);
            punch.process (l, r);
            warmth.process (l, r);
            sum += l + r + multiband.getLowestHighBandGainDb() + glue.getLowestGlueGainDb();
        }

        EXPECT_EQ (allocations.count(), 0);
        EXPECT_TRUE (std::isfinite (sum));
    }
} // namespace
} // namespace cadenzor
