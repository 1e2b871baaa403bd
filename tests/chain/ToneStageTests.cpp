#include "chain/ToneCurveStage.h"
#include "chain/ToneEqStage.h"
#include "dsp/Smoother.h"
#include "dsp/Tuning.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>

using namespace cadenzor;

namespace
{
constexpr double fs = 48000.0;
using cadenzor::test::pi;

struct StereoSine
{
    double frequency, leftAmplitude, rightAmplitude;
};

/** Runs a stereo sine through `process` and returns the steady-state output amplitudes, from the
    RMS over the measured stretch (a whole number of periods), since samples need not hit the peaks. */
std::pair<double, double> steadyAmplitudes (const std::function<void (double&, double&)>& process, StereoSine sine, int settleSamples, int measureSamples = 48000)
{
    double powerLeft = 0.0, powerRight = 0.0;
    for (int n = 0; n < settleSamples + measureSamples; ++n)
    {
        const auto phase = 2.0 * pi * sine.frequency * n / fs;
        auto left = sine.leftAmplitude * std::sin (phase);
        auto right = sine.rightAmplitude * std::sin (phase);
        process (left, right);
        if (n >= settleSamples)
        {
            powerLeft += left * left;
            powerRight += right * right;
        }
    }
    return { std::sqrt (2.0 * powerLeft / measureSamples), std::sqrt (2.0 * powerRight / measureSamples) };
}

using cadenzor::test::gainToDb;

/** The curve after its three-point smoothing, at band i. */
double smoothedCurveAt (int i)
{
    const auto& c = tuning::signatureCurve;
    return 0.25 * c[(size_t) i - 1] + 0.5 * c[(size_t) i] + 0.25 * c[(size_t) std::min (i + 1, 30)];
}

double cascadeDb (const ToneEqStage& eq, double f)
{
    double total = 0.0;
    for (int i = 0; i < ToneEqStage::numFilters; ++i)
        total += eq.getFilter (i).getCoefficients().magnitudeDbAt (f, fs);
    return total;
}

ChainSettings neutralTone()
{
    ChainSettings s;
    s.airOn = false;
    return s;
}
} // namespace

/** A tone curve fully blended in, with "Air On" as given. */
static std::unique_ptr<ToneCurveStage> fullCurve (bool airOn)
{
    auto stage = std::make_unique<ToneCurveStage>();
    stage->prepare (fs);
    ChainSettings s;
    s.amount = 1.0;
    s.airOn = airOn;

    stage->jumpToTargets (s);
    return stage;
}

TEST (ToneCurve, FullAmountFollowsTheSignatureCurveAtBandCentres)
{
    auto curve = fullCurve (true);
    auto& stage = *curve;
    const auto settle = stage.getFirDelay() * 2 + 1024;

    for (const int band : { 7, 12, 17, 23, 26 }) // 100 Hz, 315 Hz, 1 kHz, 4 kHz, 8 kHz
    {
        const auto f = tuning::bandCentreHz[(size_t) band];
        const auto [left, right] = steadyAmplitudes ([&stage] (double& l, double& r)
                                                     { stage.process (l, r); },
                                                     { f, 0.5, 0.25 }, settle, 9600);
        EXPECT_NEAR (gainToDb (left / 0.5), smoothedCurveAt (band), 0.1) << f << " Hz";
        EXPECT_NEAR (gainToDb (right / 0.25), smoothedCurveAt (band), 0.1) << f << " Hz";
    }
}

TEST (ToneCurve, AirOffDropsOnlyTheHighBoosts)
{
    auto curve = fullCurve (false);
    auto& stage = *curve;
    const auto settle = stage.getFirDelay() * 2 + 1024;

    // Above 1800 Hz the curve's boosts are gone; below, the curve is unchanged.
    const auto high = steadyAmplitudes ([&stage] (double& l, double& r)
                                        { stage.process (l, r); },
                                        { 8000.0, 0.5, 0.5 }, settle, 4800);
    EXPECT_NEAR (gainToDb (high.first / 0.5), std::min (0.0, smoothedCurveAt (26)), 0.1);
    const auto low = steadyAmplitudes ([&stage] (double& l, double& r)
                                       { stage.process (l, r); },
                                       { 100.0, 0.5, 0.5 }, settle, 9600);
    EXPECT_NEAR (gainToDb (low.first / 0.5), smoothedCurveAt (7), 0.1);
}

TEST (ToneCurve, RunsOfPairsComeOutAsPairAfterPair)
{
    // My Sound glides down, to 0 (no curve is read) and back; Air goes off (both curves read)
    // and on again. Runs of several lengths, some ending inside the convolver's 512-pair blocks
    // and some crossing them, must give exactly what pair after pair gives, and the curve must
    // be heard.
    const auto noise = test::whiteNoise (48000 * 3, 21, 0.5);
    for (const std::size_t run : { 1u, 7u, 64u, 100u, 700u })
    {
        SCOPED_TRACE (testing::Message() << "runs of " << run);
        ToneCurveStage single, runs;
        ChainSettings s;
        for (auto* stage : { &single, &runs })
        {
            stage->prepare (fs);
            stage->jumpToTargets (s);
        }

        double largest = 0.0, heard = 0.0;
        constexpr std::size_t hostBlock = 1400;
        for (std::size_t first = 0; first + hostBlock <= noise.size(); first += hostBlock)
        {
            const auto b = first / hostBlock;
            s.amount = b < 20 ? 1.0 : b < 40 ? 0.4
                                  : b < 60   ? 0.0
                                             : 0.7;
            s.airOn = b < 22 || b >= 45;
            single.setTargets (s);
            runs.setTargets (s);

            std::vector<double> left (noise.begin() + (std::ptrdiff_t) first, noise.begin() + (std::ptrdiff_t) (first + hostBlock));
            std::vector<double> right (left.rbegin(), left.rend());
            auto expectedLeft = left, expectedRight = right;
            for (std::size_t i = 0; i < hostBlock; ++i)
                single.process (expectedLeft[i], expectedRight[i]);
            for (std::size_t i = 0; i < hostBlock; i += run)
                runs.process (&left[i], &right[i], std::min (run, hostBlock - i));

            for (std::size_t i = 0; i < hostBlock; ++i)
            {
                largest = std::max ({ largest, std::abs (left[i] - expectedLeft[i]), std::abs (right[i] - expectedRight[i]) });
                heard = std::max (heard, std::abs (left[i] - noise[first + i - std::min<std::size_t> (first + i, (std::size_t) single.getFirDelay() + 512)]));
            }
        }
        EXPECT_EQ (largest, 0.0);
        EXPECT_GT (heard, 0.01);
    }
}

TEST (ToneEq, TiltPivotsAroundOneKilohertz)
{
    ToneEqStage eq;
    auto s = neutralTone();
    s.tilt = 3.0;
    eq.design (s, {}, fs);
    EXPECT_NEAR (cascadeDb (eq, 20.0), -1.5, 0.05);
    EXPECT_NEAR (cascadeDb (eq, 1000.0), 0.0, 0.01);
    EXPECT_NEAR (cascadeDb (eq, 20000.0), 1.5, 0.1);
}

TEST (ToneEq, AirLiftNeedsAirOnButTheAirShelfDoesNot)
{
    struct Case
    {
        bool airOn;
        double tA, air, expectedAt18k;
    };
    // The 10 kHz and 11 kHz shelves are both near full gain at 18 kHz.
    const Case cases[] = {
        { false, 1.0, 0.0, 0.0 },
        { false, -1.0, 0.0, 0.0 },
        { false, 1.0, 2.0, 2.0 },
        { true, 1.0, 0.0, 4.0 },
        { true, -0.5, 2.0, 0.0 },
    };
    for (const auto& c : cases)
    {
        ToneEqStage eq;
        auto s = neutralTone();
        s.airOn = c.airOn;
        s.airLift = c.tA;
        s.air = c.air;
        eq.design (s, {}, fs);
        EXPECT_NEAR (cascadeDb (eq, 18000.0), c.expectedAt18k, 0.35) << c.airOn << " " << c.tA << " " << c.air;
        EXPECT_NEAR (cascadeDb (eq, 200.0), 0.0, 0.05);
    }
}

TEST (ToneEq, FittedCorrectionsScaleWithMatch)
{
    const FittedTone fitted { 2.0, -3.0, 1.0 };
    for (const double match : { 0.0, 0.5, 1.0 })
    {
        ToneEqStage eq;
        auto s = neutralTone();
        s.match = match;
        eq.design (s, fitted, fs);
        // Far below the 90 Hz shelf and the tilt pivot: fitted low plus half the fitted tilt down.
        EXPECT_NEAR (cascadeDb (eq, 10.0), match * (2.0 - 0.5), 0.1) << match;
        EXPECT_NEAR (cascadeDb (eq, 22000.0), match * (-3.0 + 0.5), 0.25) << match;
    }
}

TEST (ToneEq, NeutralFiltersDropOutOnlyOnceTheirTailHasRungOut)
{
    // The stage against the same eight filters always running: boosted, then set back to 0 dB
    // mid-song, the ringing of the boost must still be heard, and afterwards the music must
    // come through untouched.
    ToneEqStage eq;
    std::array<Biquad, ToneEqStage::numFilters> alwaysRunning;
    auto designBoth = [&] (const ChainSettings& s)
    {
        eq.design (s, { 2.0, -1.5, 1.0 }, fs);
        for (size_t i = 0; i < alwaysRunning.size(); ++i)
            alwaysRunning[i].setCoefficients (eq.getFilter ((int) i).getCoefficients());
    };

    auto boosted = neutralTone();
    boosted.lowEnd = 6.0;
    boosted.air = 3.0;
    boosted.airLift = 1.0;
    boosted.tilt = 2.0;
    boosted.presence = -2.0;
    boosted.match = 1.0;

    std::mt19937 random (7);
    std::uniform_real_distribution<double> noise (-0.5, 0.5);
    constexpr int block = 512;
    struct Stretch
    {
        const char* name;
        ChainSettings settings;
        int blocks;
        bool neutral;
    };
    for (const auto& stretch : { Stretch { "neutral from the start", neutralTone(), 40, true },
                                 Stretch { "boosted", boosted, 40, false },
                                 Stretch { "back to neutral", neutralTone(), 120, true } })
    {
        designBoth (stretch.settings);
        double largestDifference = 0.0;
        bool lastBlockUntouched = true;
        for (int b = 0; b < stretch.blocks; ++b)
        {
            eq.beginBlock();
            lastBlockUntouched = true;
            for (int n = 0; n < block; ++n)
            {
                const auto inLeft = noise (random), inRight = noise (random);
                auto left = inLeft, right = inRight, refLeft = inLeft, refRight = inRight;
                eq.process (left, right);
                for (auto& f : alwaysRunning)
                    f.process (refLeft, refRight);
                largestDifference = std::max ({ largestDifference, std::abs (left - refLeft), std::abs (right - refRight) });
                const std::equal_to<> same;
                lastBlockUntouched = lastBlockUntouched && same (left, inLeft) && same (right, inRight);
            }
        }
        EXPECT_LT (largestDifference, 1.0e-11) << stretch.name;
        if (stretch.neutral)
        {
            EXPECT_TRUE (lastBlockUntouched) << stretch.name;
        }
    }
}

TEST (StereoImage, WidthScalesTheSideAndLeavesMonoAlone)
{
    for (const auto& [width, sideGain] : { std::pair { -50.0, 0.5 }, std::pair { 50.0, 1.5 }, std::pair { 0.0, 1.0 } })
    {
        StereoStage stage;
        ChainSettings s;
        s.width = width;
        stage.prepare (fs);
        stage.jumpToTargets (s);

        auto left = 0.8, right = 0.2; // mid 0.5, side 0.3
        stage.process (left, right);
        EXPECT_NEAR ((left - right) * 0.5, 0.3 * sideGain, 1e-12) << width;
        EXPECT_NEAR ((left + right) * 0.5, 0.5, 1e-12) << width;

        auto monoL = 0.4, monoR = 0.4;
        stage.process (monoL, monoR);
        EXPECT_DOUBLE_EQ (monoL, 0.4);
        EXPECT_DOUBLE_EQ (monoR, 0.4);
    }
}

TEST (StereoImage, RunsOfPairsComeOutAsPairAfterPair)
{
    // Width moves (gliding, then landed), mono below switches on and off: the stage given runs of
    // 64 pairs, as the chain gives it, matches the stage given one pair at a time, and so do the
    // energies the width meter reads.
    StereoStage single, runs;
    ChainSettings s;
    for (auto* stage : { &single, &runs })
    {
        stage->designMonoBelow (120.0, fs);
        stage->prepare (fs);
        stage->jumpToTargets (s);
    }

    std::mt19937 random (5);
    std::uniform_real_distribution<double> noise (-0.5, 0.5);
    constexpr std::size_t block = 512, run = 64;
    double largest = 0.0;
    for (int b = 0; b < 400; ++b)
    {
        s.width = b < 100 ? 0.0 : b < 250 ? 60.0
                                          : -40.0;
        s.monoBelow = b >= 150 && b < 200 ? 120.0 : 20.0;
        for (auto* stage : { &single, &runs })
        {
            stage->setTargets (s);
            stage->beginBlock();
        }

        std::vector<double> left (block), right (block);
        for (std::size_t i = 0; i < block; ++i)
        {
            left[i] = noise (random);
            right[i] = noise (random);
        }
        auto expectedLeft = left, expectedRight = right;
        for (std::size_t i = 0; i < block; ++i)
            single.process (expectedLeft[i], expectedRight[i]);
        for (std::size_t first = 0; first < block; first += run)
            runs.process (&left[first], &right[first], run);

        for (std::size_t i = 0; i < block; ++i)
            largest = std::max ({ largest, std::abs (left[i] - expectedLeft[i]), std::abs (right[i] - expectedRight[i]) });
        largest = std::max ({ largest, std::abs (runs.getMidEnergy() - single.getMidEnergy()), std::abs (runs.getSideEnergy() - single.getSideEnergy()) });
    }
    EXPECT_EQ (largest, 0.0);
}

TEST (StereoImage, MonoBelowActsOnTheSideFromFortyHertz)
{
    auto run = [] (double monoBelow)
    {
        StereoStage stage;
        ChainSettings s;
        s.monoBelow = monoBelow;
        stage.designMonoBelow (monoBelow, fs);
        stage.prepare (fs);
        stage.jumpToTargets (s);
        return steadyAmplitudes ([&stage] (double& l, double& r)
                                 { stage.process (l, r); },
                                 { 20.0, 0.5, 0.0 }, 48000, 48000);
    };

    const auto untouched = run (39.0); // left only stays left only
    EXPECT_NEAR (untouched.first, 0.5, 1e-6);
    EXPECT_NEAR (untouched.second, 0.0, 1e-9);

    const auto mono = run (40.0); // the side is filtered away: both channels carry the mid
    EXPECT_NEAR (gainToDb (mono.first / mono.second), 0.0, 1.0);
    EXPECT_GT (mono.second, 0.2);
}

TEST (StereoImage, MidAndSideEnergiesAreSummedPerBlock)
{
    StereoStage stage;
    ChainSettings s;
    stage.prepare (fs);
    stage.jumpToTargets (s);
    stage.beginBlock();
    for (int i = 0; i < 10; ++i)
    {
        auto l = 1.0, r = 0.0;
        stage.process (l, r);
    }
    EXPECT_NEAR (stage.getMidEnergy(), 10 * 0.25, 1e-12);
    EXPECT_NEAR (stage.getSideEnergy(), 10 * 0.25, 1e-12);
    stage.beginBlock();
    EXPECT_EQ (stage.getMidEnergy(), 0.0);
}
