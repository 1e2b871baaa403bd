/*
 * Drives a MonitoringStage pair by pair and checks what a listener would hear: the delayed
 * original, level matching, delta, the mono, phone and club checks, and a looping reference. The
 * fixture holds flags, loudness readings and a reference pointer; a test changes these, then
 * applies them with prepare, which puts the switches straight in place, or retarget, which lets
 * them glide. Each step then sends one pair through the dry path, the level match, the mix, the
 * reference and the checks, in that order. Expected values come from closed formulas, mostly
 * exponential decay over a known time constant. The last test instead runs two stages side by side
 * and demands identical output from the per-pair and the per-run calls.
 */
#include "chain/MonitoringStage.h"
#include "realtime/AllocationCounter.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

namespace cadenzor
{
namespace
{
    using test::pi;
    constexpr double rate = 48000.0;
    // A literal that has to change together with rate: 0.012 * 48000 = 576. The tests use it as
    // the time constant of an exponential glide, not as the length of a finished fade.
    constexpr int glideSamples = 576; // 12 ms at 48 kHz

    using test::dbToGain;
    using test::gainToDb;

    using Pair = std::pair<double, double>;

    /** The monitoring paths driven as the processor drives them, with the loudness readings given
        directly instead of measured. */
    struct MonitoringFixture : ::testing::Test
    {
        // Keeps the existing stage object, so a level match reached earlier carries over. A test
        // that needs a fresh start assigns a new MonitoringStage first. Resetting the counter
        // makes the next step refresh the level match at once.
        void prepare (int latency = 0)
        {
            stage.prepare (rate, latency);
            stage.jumpToTargets (flags);
            stage.setTargets (flags, reference != nullptr);
            stage.setReference (reference);
            samplesInBlock = 0;
        }

        // Runs before each test body with the default flags; tests that set flags or a latency up
        // front call prepare again.
        void SetUp() override { prepare(); }

        // Applies changed flags or a changed reference without jumpToTargets, so the stage glides
        // from where it is. Use this for switching during playback and prepare for a setting that
        // holds from the first sample.
        void retarget()
        {
            stage.setTargets (flags, reference != nullptr);
            stage.setReference (reference);
        }

        // The order matters: processDryPath changes the dry pair in place, and the mix must see
        // that delayed pair. The reference and the checks then work on the result of the mix, so a
        // check also colours a playing reference.
        Pair step (Pair master, Pair dry)
        {
            stage.processDryPath (dry.first, dry.second);
            // The post-increment makes this true for pairs 0, 256, 512 and so on. The count runs
            // on across calls of run, so a second run does not necessarily begin with an update.
            if ((samplesInBlock++ & 255) == 0)
                stage.updateLevelMatch (outputLufs, inputLufs);
            stage.processMix (master.first, master.second, dry.first, dry.second);
            stage.processReference (master.first, master.second, outputLufs);
            stage.processChecks (master.first, master.second);
            return master;
        }

        /** Runs `seconds` of master and dry from the two sources and returns the monitored pairs. */
        template <typename Master, typename Dry>
        std::vector<Pair> run (double seconds, Master master, Dry dry)
        {
            // The index handed to the sources starts at 0 in each call, while the stage keeps its
            // state between calls. Rounding gives whole pairs, for example 0.001 s * 48000 = 48.
            std::vector<Pair> out;
            const auto n = (int) std::lround (seconds * rate);
            for (int i = 0; i < n; ++i)
                out.push_back (step (master (i), dry (i)));
            return out;
        }

        MonitorFlags flags;
        // Not owned: the view and the samples behind it must live as long as the stage plays them.
        // Null means no reference.
        const ReferenceView* reference = nullptr;
        // Equal readings ask for a match of 0 dB, so tests that leave them alone hear the original
        // at its own level.
        double outputLufs = -14.0, inputLufs = -14.0;
        int samplesInBlock = 0;
        MonitoringStage stage;
    };

    auto constant (double l, double r)
    {
        return [=] (int)
        { return Pair { l, r }; };
    }

    // The phase comes from n alone, with no running state, so a test can call the same source
    // again to learn what went in at a given sample.
    auto tone (double frequency, double leftAmplitude, double rightAmplitude)
    {
        return [=] (int n)
        {
            const auto x = std::sin (2.0 * pi * frequency * n / rate);
            return Pair { leftAmplitude * x, rightAmplitude * x };
        };
    }

    // The same seed gives the same pairs, drawn left before right, with values from -0.5 up to
    // 0.5.
    std::vector<Pair> noise (int length, unsigned seed)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<double> dist (-0.5, 0.5);
        std::vector<Pair> v ((size_t) length);
        for (auto& p : v)
            p = { dist (rng), dist (rng) };
        return v;
    }

    // Needs from to be smaller than the size of v, since the sum is divided by the difference.
    double rms (const std::vector<Pair>& v, size_t from, bool left)
    {
        double sum = 0.0;
        for (size_t i = from; i < v.size(); ++i)
        {
            const auto x = left ? v[i].first : v[i].second;
            sum += x * x;
        }
        return std::sqrt (sum / (double) (v.size() - from));
    }

    TEST_F (MonitoringFixture, OriginalWithoutLevelMatchIsTheInputDelayedByTheLatency)
    {
        constexpr int latency = 4704;
        flags.abIsB = false;
        flags.levelMatched = false;
        prepare (latency);

        // A level difference the match would act on, to show it is bypassed.
        outputLufs = -9.0;
        inputLufs = -20.0;

        const auto dry = noise (3 * latency, 1);
        const auto master = noise (3 * latency, 2);
        // Dividing the size by the rate and rounding inside run gives back exactly 14112 pairs, so
        // the sources are never read past their end.
        const auto out = run ((double) dry.size() / rate, [&] (int n)
                              { return master[(size_t) n]; },
                              [&] (int n)
                              { return dry[(size_t) n]; });

        for (size_t n = 0; n < out.size(); ++n)
        {
            // The first 4704 outputs are the silence the delay starts with; output 4704 is dry
            // pair 0. The comparison is exact because no gain may touch the signal on this path.
            const auto expected = n < latency ? Pair { 0.0, 0.0 } : dry[n - latency];
            ASSERT_EQ (out[n], expected) << n;
        }
    }

    TEST_F (MonitoringFixture, LevelMatchPlaysTheOriginalAtTheMastersLoudnessWithinLimits)
    {
        struct Case
        {
            double output, input, expectedDb;
        };

        // The expected gain is output minus input, held within 24 dB either way: -9 - (-20) = 11,
        // while -5 - (-59) = 54 is cut to 24. A reading of -59 still moves the match; the next
        // test shows that -60 does not.
        const Case cases[] = {
            { -9.0, -20.0, 11.0 },
            { -14.0, -9.0, -5.0 },
            { -5.0, -59.0, 24.0 },
            { -59.0, -5.0, -24.0 },
        };

        flags.abIsB = false;
        for (const auto& c : cases)
        {
            // The match survives prepare, so without a new stage each case would start from the
            // gain of the one before.
            stage = MonitoringStage();
            prepare();
            outputLufs = c.output;
            inputLufs = c.input;

            // Four seconds are 16 time constants of the quarter-second glide, which leaves about
            // 1e-7 of the distance. The master is silent, so the output is the dry signal times
            // the match gain alone.
            const auto out = run (4.0, constant (0.0, 0.0), constant (0.01, -0.01));
            EXPECT_NEAR (gainToDb (out.back().first / 0.01), c.expectedDb, 1e-3) << c.output << " vs " << c.input;
            EXPECT_NEAR (out.back().second, -out.back().first, 1e-15);
        }
    }

    TEST_F (MonitoringFixture, LevelMatchFreezesWhenEitherSideIsNearSilentAndSurvivesPrepare)
    {
        flags.abIsB = false;
        prepare();
        outputLufs = -9.0;
        inputLufs = -20.0;
        // Brings the match to 11 dB, the value that must hold through everything below.
        run (4.0, constant (0.0, 0.0), constant (0.01, 0.01));

        // If the match followed these readings it would head for +24, -24 and 0 dB in turn, and
        // two seconds are enough for that to show. Staying at 11 dB proves it is frozen.
        for (const auto& [output, input] : { Pair { -9.0, -60.0 }, Pair { -60.0, -20.0 }, Pair { -120.691, -120.691 } })
        {
            outputLufs = output;
            inputLufs = input;
            const auto out = run (2.0, constant (0.0, 0.0), constant (0.01, 0.01));
            EXPECT_NEAR (gainToDb (out.back().first / 0.01), 11.0, 1e-3) << output << " vs " << input;
        }

        prepare();
        // The readings are still near silence here, so the match cannot be rebuilt from them: a
        // gain of 11 dB on the very first pair must have been kept.
        const auto out = run (0.001, constant (0.0, 0.0), constant (0.01, 0.01));
        EXPECT_NEAR (gainToDb (out.front().first / 0.01), 11.0, 1e-3) << "prepare must keep the match";
    }

    TEST_F (MonitoringFixture, LevelMatchGlidesOverAQuarterSecond)
    {
        flags.abIsB = false;
        prepare();
        outputLufs = -8.0;
        inputLufs = -20.0;

        const auto out = run (0.25, constant (0.0, 0.0), constant (0.01, 0.01));
        // The share of the way from gain 1 to the target, in linear gain and not in dB. The target
        // is 3.98, and after one time constant the share is 1 - 1/e = 0.632, a gain of about 2.88.
        const auto covered = (out.back().first / 0.01 - 1.0) / (dbToGain (12.0) - 1.0);
        EXPECT_NEAR (covered, 1.0 - std::exp (-1.0), 2e-3);
    }

    TEST_F (MonitoringFixture, DeltaShowsOnlyWhatTheChainChanged)
    {
        flags.abIsB = true;
        flags.levelMatched = true;
        prepare();
        const auto dry = noise (48000, 3);
        auto dryAt = [&] (int n)
        { return dry[(size_t) n]; };

        // A neutral chain at matched loudness: switching delta on fades to silence.
        flags.delta = true;
        retarget();
        auto out = run (1.0, dryAt, dryAt);
        // By sample 10 the glide has covered only about 2 percent, so most of the master must
        // still be heard; a hard switch would already give silence.
        EXPECT_GT (std::abs (out[10].first), 0.9 * std::abs (dry[10].first)) << "the delta crossfades in";
        // After 20 time constants about 2e-9 of the master is left, times at most 0.5, which is
        // below the 1e-8 limit.
        for (size_t n = 20 * glideSamples; n < out.size(); ++n)
            ASSERT_LT (std::max (std::abs (out[n].first), std::abs (out[n].second)), 1e-8) << n;

        // A chain that doubles the signal adds exactly the dry signal once more.
        out = run (
            1.0, [&] (int n)
            { return Pair { 2.0 * dry[(size_t) n].first, 2.0 * dry[(size_t) n].second }; },
            dryAt);
        // With the match at 0 dB, 2x - x = x, so the last output equals the last dry pair.
        EXPECT_NEAR (out.back().first, dry.back().first, 1e-12);
        EXPECT_NEAR (out.back().second, dry.back().second, 1e-12);
    }

    TEST_F (MonitoringFixture, DeltaAlwaysRemovesTheMatchedDryAndOnlyOnTheProcessedSide)
    {
        flags.delta = true;
        // Level matching is off for the original, yet delta must still subtract the dry signal at
        // the matched gain.
        flags.levelMatched = false;
        prepare();
        outputLufs = -14.0;
        inputLufs = -20.0;

        // The master is the dry signal 6 dB up: with the match at +6 dB nothing is left.
        const auto up = dbToGain (6.0);
        auto out = run (4.0, constant (0.1 * up, -0.1 * up), constant (0.1, -0.1));
        // The match settles at -14 - (-20) = 6 dB, so about 0.1995 - 1.995 * 0.1 = 0 remains.
        // Subtracting the unmatched dry signal would leave about 0.1.
        EXPECT_NEAR (out.back().first, 0.0, 1e-6);

        flags.abIsB = false;
        retarget();
        // Half a second is more than 40 glide times, so the switch to the original is complete. A
        // result of 0.1995 would mean the match was still applied.
        out = run (0.5, constant (0.1 * up, -0.1 * up), constant (0.1, -0.1));
        EXPECT_NEAR (out.back().first, 0.1, 1e-9) << "A ignores delta and plays the unmatched original";
    }

    TEST_F (MonitoringFixture, MonoCheckFoldsBothChannelsTogetherAfterItsGlide)
    {
        prepare();
        // Opposite signs make this pure side signal, whose mono sum is zero, so whatever is left
        // comes from the unfinished glide.
        const auto side = tone (440.0, 0.5, -0.5);
        const auto zero = constant (0.0, 0.0);

        flags.check = 1;
        retarget();
        const auto out = run (0.2, side, zero);

        // One glide time in, the side has lost all but 1/e of its level; then it is gone.
        const auto at = [&] (size_t n)
        { return std::abs (out[n].first - out[n].second) / std::abs (2.0 * side ((int) n).first); };
        // Looks for the strongest sample within 110, just over one period of 440 Hz (109.1
        // samples). Dividing by the tone near a zero crossing would make the ratio meaningless.
        size_t crest = glideSamples;
        for (size_t n = glideSamples; n < glideSamples + 110; ++n)
            if (std::abs (side ((int) n).first) > std::abs (side ((int) crest).first))
                crest = n;
        // Uses the decay at the crest actually found, which may lie up to 109 samples past the
        // first glide time.
        EXPECT_NEAR (at (crest), std::exp (-(double) crest / glideSamples), 0.01);
        for (size_t n = 10 * glideSamples; n < out.size(); ++n)
            ASSERT_LT (std::abs (out[n].first), 1e-4) << n;

        // Selected at prepare, the check is there from the first sample, and mid content passes.
        prepare();
        // The two channels differ and the left one rises, so the fold can be followed sample by
        // sample: at n = 100 the pair 1.3 and 0.1 must give 0.7 on both sides.
        const auto mixed = run (
            0.05, [] (int n)
            { return Pair { 0.3 + 0.01 * n, 0.1 }; },
            zero);
        for (size_t n = 0; n < mixed.size(); ++n)
        {
            ASSERT_NEAR (mixed[n].first, mixed[n].second, 1e-15) << n;
            ASSERT_NEAR (mixed[n].first, 0.2 + 0.005 * (double) n, 1e-12) << n;
        }
    }

    /** Gain (dB) of a check on a tone, left and right, once the filters have settled. */
    std::pair<double, double> checkGainDb (int check, double frequency, double leftAmplitude, double rightAmplitude)
    {
        // A stage of its own, on which only processChecks is called, so the mix and the reference
        // play no part in the measured gain. The jump puts the check in place before the first
        // sample.
        MonitoringStage stage;
        stage.prepare (rate, 0);
        MonitorFlags flags;
        flags.check = check;
        stage.jumpToTargets (flags);
        stage.setTargets (flags, false);

        std::vector<Pair> in, out;
        for (int n = 0; n < (int) rate; ++n)
        {
            const auto x = std::sin (2.0 * pi * frequency * n / rate);
            Pair p { leftAmplitude * x, rightAmplitude * x };
            in.push_back (p);
            stage.processChecks (p.first, p.second);
            out.push_back (p);
        }

        // The first half second is left out of the measurement, so the filters' start-up does not
        // count.
        constexpr size_t settled = 24000;
        auto ratio = [&] (bool left)
        {
            const auto reference = rms (in, settled, left);
            // A silent input has no ratio, so the level of the output itself is returned in dB.
            // Callers that feed one channel must read the other one's result as a level, not as a
            // gain.
            return reference > 0.0 ? gainToDb (rms (out, settled, left) / reference) : gainToDb (rms (out, settled, left));
        };
        return { ratio (true), ratio (false) };
    }

    TEST (MonitoringChecks, PhoneCutsTheBassAndLiftsTheUpperMids)
    {
        EXPECT_LT (checkGainDb (2, 100.0, 0.5, 0.5).first, -30.0);
        EXPECT_NEAR (checkGainDb (2, 2200.0, 0.5, 0.5).first, 4.0, 0.3);
        EXPECT_LT (checkGainDb (2, 15000.0, 0.5, 0.5).first, -10.0);

        // The phone is a single speaker: a left-only tone comes out of both sides, halved.
        const auto [left, right] = checkGainDb (2, 2200.0, 0.5, 0.0);
        // The fold halves 0.5 to 0.25 on each side, a loss of 6.02 dB, and the phone's lift of 4
        // dB at this frequency brings it to -2.02 dB.
        EXPECT_NEAR (left, 4.0 - 6.02, 0.3);
        // A sine of amplitude 0.25 has an rms of 0.177, or -15.05 dB; with the 4 dB lift about
        // -11.05 dB is expected.
        EXPECT_NEAR (right, gainToDb (0.25 / std::sqrt (2.0)) + 4.0, 0.3) << "an rms level, as the right input is silent";
    }

    TEST (MonitoringChecks, ClubLiftsTheLowEndAndKeepsTheStereoImage)
    {
        struct Case
        {
            double frequency, expectedDb, tolerance;
        };

        for (const auto& c : { Case { 25.0, 3.6, 0.4 }, Case { 70.0, 2.0, 0.3 }, Case { 1000.0, 0.0, 0.05 } })
            EXPECT_NEAR (checkGainDb (3, c.frequency, 0.5, 0.5).first, c.expectedDb, c.tolerance) << c.frequency;

        const auto [left, right] = checkGainDb (3, 70.0, 0.5, 0.0);
        EXPECT_NEAR (left, 2.0, 0.3);
        // The right input is silent, so this is an output level and not a gain.
        EXPECT_LT (right, -200.0) << "nothing may leak into the silent channel";
    }

    TEST (MonitoringChecks, NoCheckLeavesTheSignalUntouched)
    {
        for (const auto f : { 50.0, 2200.0 })
        {
            // Unequal amplitudes make a fold to mono show up as a change in both channels.
            const auto [left, right] = checkGainDb (0, f, 0.5, 0.25);
            EXPECT_NEAR (left, 0.0, 1e-9);
            EXPECT_NEAR (right, 0.0, 1e-9);
        }
    }

    // Owns the reference samples that the view points into. Changing the vectors can move their
    // storage, so the view has to be built again afterwards, as load does.
    struct ReferenceFixture : MonitoringFixture
    {
        // Only sets the fixture's pointer; the stage learns of the reference at the next prepare
        // or retarget, so load comes before either.
        void load (int length, double loudnessLufs)
        {
            const auto samples = noise (length, 11);
            left.clear();
            right.clear();
            for (const auto& [l, r] : samples)
            {
                left.push_back ((float) l);
                right.push_back ((float) r);
            }
            view = { left.data(), right.data(), length, loudnessLufs };
            reference = &view;
        }

        static bool same (Pair a, Pair b) { return std::abs (a.first - b.first) + std::abs (a.second - b.second) < 1e-12; }

        // Wraps like the looping playback, so a plain output index can be passed in: with 997
        // samples, position 1000 is sample 3.
        Pair stored (size_t position) const
        {
            return { (double) left[position % left.size()], (double) right[position % right.size()] };
        }

        std::vector<float> left, right;
        ReferenceView view;
    };

    TEST_F (ReferenceFixture, WithoutAReferenceTheMonitoredSignalIsUnchanged)
    {
        flags.referenceOn = true;
        prepare();
        const auto master = noise (4800, 5);
        auto masterAt = [&] (int n)
        { return master[(size_t) n]; };
        const auto out = run (0.1, masterAt, masterAt);
        for (size_t n = 0; n < out.size(); ++n)
            ASSERT_EQ (out[n], master[n]) << n;

        // Here the pointer is set but the length is 0, so the stage is told that a reference
        // exists and must itself cope with having nothing to play.
        ReferenceView empty { nullptr, nullptr, 0, -14.0 };
        reference = &empty;
        retarget();
        const auto again = run (0.1, masterAt, masterAt);
        for (size_t n = 0; n < again.size(); ++n)
            ASSERT_EQ (again[n], master[n]) << n;
    }

    TEST_F (ReferenceFixture, PlaysAtTheMastersLoudnessWithinLimitsAndLoops)
    {
        struct Case
        {
            double master, reference, expectedDb;
        };

        // The gain is the master's loudness minus the reference's, held within 24 dB: -9 - (-14) =
        // 5, while -9 - (-40) = 31 is cut to 24.
        for (const auto& c : { Case { -9.0, -14.0, 5.0 }, Case { -9.0, -40.0, 24.0 }, Case { -40.0, -9.0, -24.0 } })
        {
            constexpr int length = 997; // shorter than the run, so it has to loop
            load (length, c.reference);
            flags.referenceOn = true;
            // A new stage begins with playback at the top, which the comparison by output index
            // below relies on.
            stage = MonitoringStage();
            prepare();
            outputLufs = c.master;

            // Five seconds are 240000 samples, or 240 full loops of 997. The constant master would
            // show in the output if it were not fully replaced.
            const auto out = run (5.0, constant (0.3, -0.3), constant (0.3, -0.3));
            const auto gain = dbToGain (c.expectedDb);

            // Playback started with the first processed sample and wrapped many times since.
            for (size_t n = out.size() - 3 * length; n < out.size(); ++n)
            {
                // The tolerance grows with the gain, because an error in the glide scales with the
                // level it leads to.
                ASSERT_NEAR (out[n].first, gain * stored (n).first, 1e-6 * gain) << n;
                ASSERT_NEAR (out[n].second, gain * stored (n).second, 1e-6 * gain) << n;
            }
        }
    }

    TEST_F (ReferenceFixture, StandsStillWhileNeitherHeardNorSwitchedOnAndResumesWhereItStopped)
    {
        // Longer than everything played here, so a position identifies one sample.
        constexpr int length = 120000;
        // Equal loudness on both sides means a gain of 1, so outputs can be compared directly with
        // stored samples.
        load (length, -14.0);
        flags.referenceOn = false;
        prepare();
        outputLufs = -14.0;
        const auto silence = constant (0.0, 0.0);

        auto out = run (0.5, silence, silence);
        EXPECT_EQ (out.back(), Pair (0.0, 0.0));

        // Switched on after standing still, playback starts from the beginning.
        flags.referenceOn = true;
        retarget();
        out = run (1.0, silence, silence);
        // Checks the end of the run only, when the fade-in has long landed. Output n being stored
        // sample n shows that nothing was played during the half second before.
        for (size_t n = out.size() - 2000; n < out.size(); ++n)
            ASSERT_TRUE (same (out[n], stored (n))) << n;
        const auto playedWhileOn = out.size();

        // Off for a second, then on again: it played on only while the fade-out was audible.
        flags.referenceOn = false;
        retarget();
        run (1.0, silence, silence);
        flags.referenceOn = true;
        retarget();
        out = run (1.0, silence, silence);

        size_t position = 0;
        // Finds which stored sample was heard last. About 101300 samples are played in all, fewer
        // than the 120000 stored, so playback has not wrapped and the position counts them
        // directly.
        while (position < (size_t) length && ! same (stored (position), out.back()))
            ++position;
        ASSERT_LT (position, (size_t) length) << "the output must be the stored reference";

        // What remains after both switched-on seconds is the advance during the fade-out: ln
        // (10^4) = 9.21 glide times, about 5305 samples. Had playback advanced less than the two
        // seconds, the unsigned result would wrap and fail the upper bound.
        const auto advancedWhileFading = position + 1 - playedWhileOn - out.size();
        EXPECT_GT (advancedWhileFading, (size_t) (9 * glideSamples)) << "about ln (10^4) glide times";
        EXPECT_LT (advancedWhileFading, (size_t) (10 * glideSamples));
    }

    TEST_F (ReferenceFixture, ResetStartsTheReferenceFromTheTop)
    {
        load (1009, -14.0);
        flags.referenceOn = true;
        prepare();
        const auto silence = constant (0.0, 0.0);
        // Leaves playback inside a loop: 24000 samples are 23 loops of 1009 plus 793, so without
        // the reset the next output would not be sample 0.
        run (0.5, silence, silence);

        stage.resetReferencePosition();
        const auto out = run (0.01, silence, silence);
        // The reference must be at full level from the first pair, so the reset may not start a
        // new fade.
        for (size_t n = 0; n < out.size(); ++n)
            ASSERT_NEAR (out[n].first, stored (n).first, 1e-9) << n;
    }

    TEST_F (MonitoringFixture, ProcessingNeverAllocates)
    {
        std::vector<float> samples (1000, 0.25f);
        ReferenceView view { samples.data(), samples.data(), 1000, -14.0 };
        reference = &view;
        flags.referenceOn = true;
        flags.delta = true;
        flags.check = 2;
        prepare (4704);
        outputLufs = -9.0;
        inputLufs = -20.0;

        // Starts after the vectors are filled and prepare has run, since those may allocate.
        // Everything up to the check of the count is measured.
        test::ScopedAllocationCounter counter;
        for (int n = 0; n < 4800; ++n)
        {
            if (n == 2400)
            {
                // Switching happens inside the counted stretch, so retarget must not allocate
                // either, nor the glides that follow it.
                flags.check = 3;
                flags.abIsB = false;
                retarget();
            }
            step ({ std::sin (0.01 * n), 0.1 }, { 0.5, std::cos (0.02 * n) });
        }

        EXPECT_EQ (counter.count(), 0);
    }

    TEST (Monitoring, RunsOfPairsSoundExactlyLikePairAfterPair)
    {
        // The chain hands the monitoring runs of 64 pairs; the switches flip, glide and land,
        // the level match retargets, and every pair must come out as it does when the stage is
        // driven one pair at a time.
        MonitoringStage single, runs;
        MonitorFlags flags;
        for (auto* stage : { &single, &runs })
        {
            stage->prepare (rate, 100);
            stage->jumpToTargets (flags);
            stage->setTargets (flags, false);
        }

        struct Change
        {
            int atBlock;
            void (*apply) (MonitorFlags&);
        };
        // Far enough apart for the switches to land: a glide reaches its target exactly only
        // after some 37 time constants, and one heading for zero after some 700 (8 s).
        const Change changes[] = { { 10, [] (MonitorFlags& f)
                                     { f.abIsB = false; } },
                                   { 100, [] (MonitorFlags& f)
                                     { f.abIsB = true; f.delta = true; } },
                                   { 200, [] (MonitorFlags& f)
                                     { f.delta = false; f.levelMatched = false; } },
                                   { 300, [] (MonitorFlags& f)
                                     { f.check = 1; } },
                                   { 320, [] (MonitorFlags& f)
                                     { f.check = 2; } },
                                   { 340, [] (MonitorFlags& f)
                                     { f.check = 3; } },
                                   { 360, [] (MonitorFlags& f)
                                     { f.check = 0; } } };
        std::mt19937 random (11);
        std::uniform_real_distribution<double> noise (-0.5, 0.5);
        // The run length divides 256, so each level match update falls on the first pair of a run.
        constexpr std::size_t block = 512, run = 64;
        double largest = 0.0;
        // After the last change at block 360 there remain 840 blocks, or 430080 samples. That is
        // about 746 glide times, enough for a glide to zero to land.
        for (int b = 0; b < 1200; ++b)
        {
            // As the chain does: the targets once per block.
            for (const auto& change : changes)
                if (change.atBlock == b)
                    change.apply (flags);
            single.setTargets (flags, false);
            runs.setTargets (flags, false);

            std::vector<double> masterL (block), masterR (block), dryL (block), dryR (block);
            for (std::size_t i = 0; i < block; ++i)
            {
                masterL[i] = noise (random);
                masterR[i] = noise (random);
                dryL[i] = 0.5 * noise (random);
                dryR[i] = 0.5 * noise (random);
            }
            // The master's loudness wanders, so the level match keeps moving.
            const auto outputLufs = -14.0 + 0.25 * (b % 7), inputLufs = -16.0;
            // One loudness reading for each pair of a run, as the run version of processReference
            // takes them. They are equal because the loudness changes only between blocks, from
            // -14 to -12.5 in steps of 0.25.
            std::vector<double> shortTerm (run, outputLufs);

            // Copies are taken before any processing, because both stages overwrite their buffers
            // in place.
            auto expectedL = masterL, expectedR = masterR, dL = dryL, dR = dryR;
            for (std::size_t i = 0; i < block; ++i)
            {
                single.processDryPath (dL[i], dR[i]);
                if ((i & 255) == 0)
                    single.updateLevelMatch (outputLufs, inputLufs);
                single.processMix (expectedL[i], expectedR[i], dL[i], dR[i]);
                single.processReference (expectedL[i], expectedR[i], outputLufs);
                single.processChecks (expectedL[i], expectedR[i]);
            }

            for (std::size_t first = 0; first < block; first += run)
            {
                // The mix for a run starts only after all 64 dry steps, so each pair's gain is
                // stored at the moment the pair-by-pair stage would use it. A single gain for the
                // whole run would miss the glide within it.
                std::vector<double> matchedGains (run);
                for (std::size_t i = first; i < first + run; ++i)
                {
                    runs.processDryPath (dryL[i], dryR[i]);
                    // Here i counts through the block and not the run, so updates fall on pairs 0
                    // and 256 as in the loop above.
                    if ((i & 255) == 0)
                        runs.updateLevelMatch (outputLufs, inputLufs);
                    matchedGains[i - first] = runs.nextLevelMatchGain();
                }
                runs.processMix (&masterL[first], &masterR[first], &dryL[first], &dryR[first], matchedGains.data(), run);
                runs.processReference (&masterL[first], &masterR[first], shortTerm.data(), run);
                runs.processChecks (&masterL[first], &masterR[first], run);
            }

            for (std::size_t i = 0; i < block; ++i)
                largest = std::max ({ largest, std::abs (masterL[i] - expectedL[i]), std::abs (masterR[i] - expectedR[i]) });
        }
        // Exact equality is meant: the run versions must compute the same doubles, not merely
        // close ones.
        EXPECT_EQ (largest, 0.0);
    }
} // namespace
} // namespace cadenzor
