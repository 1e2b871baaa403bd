#include "analysis/ListeningPass.h"
#include "dsp/Tuning.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

using cadenzor::ListeningPass;
using cadenzor::LoudnessGuard;
using State = cadenzor::ListeningPass::State;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 480;

/** Drives a pass the way the block callback does: a block of tap pairs, then the block end. */
struct PassDriver
{
    ListeningPass pass;
    double autoGainDb = 0.0;
    // Half a sample step off the zero crossings, so every tone sample is above the signal threshold.
    double phase = cadenzor::test::pi / 48.0;
    long long samples = 0;

    PassDriver() { pass.prepare (rate); }

    /** Stereo 1 kHz sine of the given amplitude (0 is digital silence) for `seconds`. */
    void play (double amplitude, double seconds, const std::function<bool()>& stop = {})
    {
        const auto blocks = (int) std::llround (seconds * rate / blockSize);
        for (int b = 0; b < blocks; ++b)
        {
            for (int i = 0; i < blockSize; ++i)
            {
                const auto x = amplitude * std::sin (phase);
                phase += 2.0 * cadenzor::test::pi * 1000.0 / rate;
                pass.pushTap (x, x);
            }
            samples += blockSize;
            pass.endBlock (blockSize, autoGainDb);
            if (stop && stop())
                return;
        }
    }

    double seconds() const { return (double) samples / rate; }
};

double expectedGain (double lufs)
{
    return std::clamp (cadenzor::tuning::fitLevelDb + cadenzor::tuning::fitOffsetDb - lufs, -12.0, 30.0);
}
} // namespace

TEST (ListeningPass, PercentileInterpolatesBetweenNeighbours)
{
    struct Case
    {
        std::vector<double> sorted;
        double expected;
    };
    const Case cases[] = {
        { { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 }, 9.5 },
        { { -14.2 }, -14.2 },
        { { 0.0, 10.0 }, 9.5 },
        { {}, -70.0 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (ListeningPass::percentile95 (c.sorted.data(), (int) c.sorted.size()), c.expected, 1e-12);
}

// Constant loudness X fits fitLevel + fitOffset - X, inside the knob's range.
class ConstantLoudnessFit : public ::testing::TestWithParam<double>
{
};

TEST_P (ConstantLoudnessFit, GainMovesTheLoudnessToTheFitLevel)
{
    PassDriver d;
    d.pass.handleRequests (true, false);
    d.play (GetParam(), 100.0, [&]
            { return d.pass.getState() == State::finished; });

    ASSERT_EQ (d.pass.getState(), State::finished);
    cadenzor::FittedTone tone;
    double gain = 0.0;
    ASSERT_TRUE (d.pass.takeFit (tone, gain));
    EXPECT_FALSE (d.pass.takeFit (tone, gain)) << "a fit is adopted once";

    const auto heard = d.pass.getGuardReferenceLufs();
    // Both channels at amplitude A of a 1 kHz sine read 20 log10 (A) LUFS give or take K-weighting.
    EXPECT_NEAR (heard, 20.0 * std::log10 (GetParam()), 0.8);
    EXPECT_NEAR (gain, expectedGain (heard), 1e-9);
    EXPECT_GE (gain, -12.0);
    EXPECT_LE (gain, 30.0);
    EXPECT_DOUBLE_EQ (d.pass.getProgress(), 1.0);
}

INSTANTIATE_TEST_SUITE_P (Levels, ConstantLoudnessFit, ::testing::Values (0.002, 0.1, 0.35, 2.5));

TEST (ListeningPass, FinishesAtTheEndOfTheBlockThatReaches30Seconds)
{
    PassDriver d;
    d.pass.handleRequests (true, false);
    d.play (0.0, 2.0);
    EXPECT_EQ (d.pass.getState(), State::waiting) << "silence before the song is not listened to";

    const auto silentLead = d.samples;
    d.play (0.1, 40.0, [&]
            { return d.pass.getState() == State::finished; });
    EXPECT_EQ (d.pass.getState(), State::finished);
    EXPECT_EQ (d.samples - silentLead, (long long) (30.0 * rate));
}

TEST (ListeningPass, SilentStretchesAreMeasuredButNotCounted)
{
    PassDriver d;
    d.pass.handleRequests (true, false);
    while (d.pass.getState() != State::finished && d.seconds() < 80.0)
    {
        d.play (0.1, 1.0);
        if (d.pass.getState() != State::finished)
            d.play (0.0, 1.0);
    }
    EXPECT_EQ (d.pass.getState(), State::finished);
    EXPECT_NEAR (d.seconds(), 59.0, 1.01) << "tone on and off doubles the time";
}

TEST (ListeningPass, RequestsInOneBlock)
{
    ListeningPass pass;
    pass.prepare (rate);

    pass.handleRequests (true, true);
    EXPECT_EQ (pass.getState(), State::idle) << "a cancel after a start in the same block wins";

    pass.handleRequests (true, false);
    EXPECT_EQ (pass.getState(), State::waiting);
    EXPECT_TRUE (pass.getMeter().isRecording());
    pass.handleRequests (false, true);
    EXPECT_EQ (pass.getState(), State::idle);
    EXPECT_FALSE (pass.getMeter().isRecording());
}

TEST (ListeningPass, ProgressStaysAfterACancel)
{
    PassDriver d;
    d.pass.handleRequests (true, false);
    d.play (0.1, 15.0);
    EXPECT_NEAR (d.pass.getProgress(), 0.5, 0.01);
    d.pass.handleRequests (false, true);
    d.play (0.1, 1.0);
    EXPECT_NEAR (d.pass.getProgress(), 0.5, 0.01);
}

TEST (ListeningPass, APrepareJustBeforeTheEndKeepsListeningUntilItHasHeardSomething)
{
    PassDriver d;
    d.pass.handleRequests (true, false);
    d.play (0.1, 29.5);
    d.pass.prepare (rate); // empties the loudness history
    d.play (0.1, 1.0);
    EXPECT_EQ (d.pass.getState(), State::listening) << "nothing recorded yet to fit";

    d.play (0.1, 5.0, [&]
            { return d.pass.getState() == State::finished; });
    ASSERT_EQ (d.pass.getState(), State::finished);
    cadenzor::FittedTone tone;
    double gain = 0.0;
    ASSERT_TRUE (d.pass.takeFit (tone, gain));
    EXPECT_NEAR (gain, expectedGain (-20.0), 0.8) << "fitted to the song, not to an empty history";
}

TEST (ListeningPass, SpectrumFramesEvery2048TapSamples)
{
    PassDriver d;
    d.pass.handleRequests (true, false);
    d.play (0.1, 0.5); // 24000 samples: frames at 4096, 6144, ..., 22528
    EXPECT_EQ (d.pass.getFrameCount(), 1 + (24000 - 4096) / 2048);
}

TEST (ListeningPass, ToneResultsCutWhereTheSongIsAboveTheTargetShape)
{
    const auto& target = cadenzor::tuning::fitTargetSpectrum;
    struct Case
    {
        int first, last;
        double offsetDb;
        double low, high, tilt;
    };
    const Case cases[] = {
        { 25, 28, 2.0, 0.0, -1.0, 0.0 },  // bright top: cut the highs by half the excess
        { 3, 7, -3.0, 1.5, 0.0, 0.0 },    // thin lows: lift them half-way, up to half the limit
        { 3, 7, -4.0, 1.75, 0.0, 0.0 },   // further out only a quarter of the way
        { 3, 7, -9.0, 3.0, 0.0, 0.0 },    // three times the limit away reaches it
        { 25, 28, 6.0, 0.0, -2.25, 0.0 }, // either way
        { 20, 24, 2.0, 0.0, 0.0, -1.0 },  // forward upper mids: tilt down half-way
        { 8, 11, 5.0, 0.0, 0.0, 1.5 },    // heavy low mids (4 dB over 125-315 Hz): a quarter past 2 dB
        { 20, 24, -6.0, 0.0, 0.0, 2.0 },  // the tilt's limit, at three times it too
        { 25, 28, 10.0, 0.0, -3.0, 0.0 }, // limited
        { 0, 2, 20.0, 0.0, 0.0, 0.0 },    // sub-bass takes no part
    };
    for (const auto& c : cases)
    {
        auto song = target;
        for (auto& v : song)
            v -= 37.0; // absolute level does not matter
        for (int k = c.first; k <= c.last; ++k)
            song[(size_t) k] += c.offsetDb;

        const auto tone = ListeningPass::fitTone (song);
        SCOPED_TRACE (testing::Message() << "bands " << c.first << ".." << c.last << " " << c.offsetDb << " dB");
        EXPECT_NEAR (tone.lowDb, c.low, 1e-9);
        EXPECT_NEAR (tone.highDb, c.high, 1e-9);
        EXPECT_NEAR (tone.tiltDb, c.tilt, 1e-9);
    }
}

//==============================================================================
TEST (LoudnessGuard, EasesOnlyAfterMoreThanThreeSecondsStrictlyAboveTheMargin)
{
    constexpr int n = 480;
    const auto blocksIn3s = (int) (3.0 * rate / n);

    struct Case
    {
        double aboveDb;
        int blocks;
        double expectedExcess;
    };
    const Case cases[] = {
        { 4.0, blocksIn3s, 0.0 },     // exactly 3 s is not over 3 s
        { 4.0, blocksIn3s + 1, 4.0 }, // the next block is
        { 1.5, 1000, 0.0 },           // the comparison is strict
        { 1.5001, blocksIn3s + 1, 1.5001 },
    };
    for (const auto& c : cases)
    {
        LoudnessGuard guard;
        guard.setReference (-12.0);
        double excess = 0.0;
        for (int b = 0; b < c.blocks; ++b)
            excess += guard.update (-12.0 + c.aboveDb, n, rate);
        SCOPED_TRACE (testing::Message() << c.aboveDb << " dB for " << c.blocks << " blocks");
        EXPECT_NEAR (excess, c.expectedExcess, 1e-9);
        EXPECT_NEAR (guard.getReference(), -12.0 + c.expectedExcess, 1e-9);
    }
}

TEST (LoudnessGuard, ADipForOneBlockRestartsTheCount)
{
    constexpr int n = 480;
    LoudnessGuard guard;
    guard.setReference (-12.0);
    for (int b = 0; b < 200; ++b)
        EXPECT_EQ (guard.update (-8.0, n, rate), 0.0);
    EXPECT_EQ (guard.update (-10.5, n, rate), 0.0); // exactly at the threshold counts as below
    for (int b = 0; b < 300; ++b)
        EXPECT_EQ (guard.update (-8.0, n, rate), 0.0) << b;
    EXPECT_NEAR (guard.update (-8.0, n, rate), 4.0, 1e-12);
}

TEST (LoudnessGuard, ARisingPassageIsEasedAgainOnceItClearsTheNewReference)
{
    constexpr int n = 480;
    LoudnessGuard guard;
    guard.setReference (-12.0);
    double total = 0.0;
    int eased = 0;
    for (int b = 0; b < 800; ++b)
    {
        const auto excess = guard.update (-10.0 + b * 0.01, n, rate); // rising 1 dB per second
        total += excess;
        eased += excess > 0.0 ? 1 : 0;
    }
    EXPECT_GE (eased, 2);
    EXPECT_NEAR (guard.getReference(), -12.0 + total, 1e-9);
}

TEST (ListeningPass, GuardLowersTheGainOnceForALouderPassageAndStopsAtTheKnobsFloor)
{
    struct Case
    {
        double gainBefore, expectedAfter;
        bool announced;
    };
    const Case cases[] = {
        { 6.0, 2.0, true },      // about 4 dB louder: eased by about 4 dB
        { -10.0, -12.0, true },  // the knob's floor is as far as it goes
        { -12.0, -12.0, false }, // already at the floor: nothing to ease, nothing to say
    };
    for (const auto& c : cases)
    {
        PassDriver d;
        d.pass.handleRequests (true, false);
        d.play (0.1, 30.0);
        ASSERT_EQ (d.pass.getState(), State::finished);
        const auto reference = d.pass.getGuardReferenceLufs();

        d.autoGainDb = c.gainBefore;
        const auto louder = 0.1 * std::pow (10.0, 4.0 / 20.0);
        int announcements = 0;
        double lowered = 0.0;
        for (int s = 0; s < 70; ++s) // 7 s in 100 ms steps
        {
            d.play (louder, 0.1);
            announcements += d.pass.takeLoweredGain (lowered) ? 1 : 0;
        }
        SCOPED_TRACE (testing::Message() << "gain before " << c.gainBefore);
        EXPECT_EQ (announcements, c.announced ? 1 : 0);
        EXPECT_NEAR (d.autoGainDb, c.expectedAfter, 0.15);
        EXPECT_NEAR (d.pass.getGuardReferenceLufs() - reference, 4.0, 0.15);
        if (c.announced)
        {
            EXPECT_DOUBLE_EQ (lowered, d.autoGainDb);
        }
    }
}

TEST (ListeningPass, ANewPassDuringFinishedSilencesTheGuardUntilItFits)
{
    PassDriver d;
    d.pass.handleRequests (true, false);
    d.play (0.1, 30.0);
    ASSERT_EQ (d.pass.getState(), State::finished);
    const auto reference = d.pass.getGuardReferenceLufs();

    d.pass.handleRequests (true, false);
    d.autoGainDb = 6.0;
    d.play (0.4, 10.0);
    double lowered = 0.0;
    EXPECT_FALSE (d.pass.takeLoweredGain (lowered));
    EXPECT_EQ (d.pass.getState(), State::listening);
    EXPECT_DOUBLE_EQ (d.pass.getGuardReferenceLufs(), reference) << "kept until the new fit";
    EXPECT_DOUBLE_EQ (d.autoGainDb, 6.0);

    d.play (0.4, 21.0);
    EXPECT_EQ (d.pass.getState(), State::finished);
    EXPECT_NEAR (d.pass.getGuardReferenceLufs(), reference + 12.04, 0.2);
}
