/*
 * Checks the clip that `cadenzor::makeDemoClip` generates by measuring it, without any stored
 * reference audio. The first tests cover repeatability, length, invalid arguments and agreement
 * between sample rates. The `DemoClipAtRate` tests then run once per common rate and look at
 * peaks, fades, stereo width, frequency balance and harmony. The helpers turn the float channels
 * into double signals, split them into mid and side or into bands, and reduce them to levels in
 * dB. Clips of the standard length come from a cache shared by all tests, which must only read
 * them.
 */
#include "cadenzor/DemoClip.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <limits>
#include <map>
#include <vector>

namespace
{
using cadenzor::test::pi;
static constexpr double clipSeconds = 8.0;
// Four beats at 124 beats per minute, about 1.935 s. Four such bars take about 7.74 s and so fit
// into the 8 s clip, which the chord test relies on.
static constexpr double barSeconds = 4.0 * 60.0 / 124.0;

using Signal = std::vector<double>;

double toDb (double gain) { return cadenzor::test::gainToDb (gain); }

using cadenzor::test::rms;

Signal toSignal (const std::vector<float>& samples)
{
    return { samples.begin(), samples.end() };
}

// Assumes that both channels have the same length, as the length test demands. Samples are widened
// to double before they are added, so the sum is not rounded to float.
Signal mid (const cadenzor::DemoClip& clip)
{
    Signal result (clip.left.size());

    for (std::size_t i = 0; i < result.size(); ++i)
        result[i] = 0.5 * (static_cast<double> (clip.left[i]) + static_cast<double> (clip.right[i]));

    return result;
}

// Half the difference of the channels, which is zero wherever they are identical. Its level
// against `mid` therefore tells how wide the clip is.
Signal side (const cadenzor::DemoClip& clip)
{
    Signal result (clip.left.size());

    for (std::size_t i = 0; i < result.size(); ++i)
        result[i] = 0.5 * (static_cast<double> (clip.left[i]) - static_cast<double> (clip.right[i]));

    return result;
}

/** Two cascaded one-pole sections: a crude 12 dB/octave band split, plenty to
    tell a kick from a hi-hat. */
Signal filtered (const Signal& input, double cutoffHz, double sampleRate, bool highPass)
{
    // The share of the remaining distance that a section covers per sample: about 0.013 for 100 Hz
    // at 48 kHz, about 0.65 for 8000 Hz. Deriving it from the rate keeps the cutoff at the same
    // frequency for both clips.
    const auto coefficient = 1.0 - std::exp (-2.0 * pi * cutoffHz / sampleRate);
    auto first = 0.0, second = 0.0;
    Signal output (input.size());

    for (std::size_t i = 0; i < input.size(); ++i)
    {
        first += coefficient * (input[i] - first);
        // A section tracks the low part of its input, and the high part is what is left after
        // subtracting it. The second section does the same to the first one's result.
        const auto stage = highPass ? input[i] - first : first;
        second += coefficient * (stage - second);
        output[i] = highPass ? stage - second : second;
    }

    return output;
}

/** Level of one frequency over a stretch of the signal, in dB (Goertzel). */
double toneLevelDb (const Signal& signal, std::size_t begin, std::size_t end, double hz, double sampleRate)
{
    const auto k = 2.0 * std::cos (2.0 * pi * hz / sampleRate);
    auto s1 = 0.0, s2 = 0.0;

    for (auto i = begin; i < end; ++i)
    {
        const auto s0 = signal[i] + k * s1 - s2;
        s2 = s1;
        s1 = s0;
    }

    const auto power = s1 * s1 + s2 * s2 - k * s1 * s2;
    const auto length = static_cast<double> (end - begin);
    return 10.0 * std::log10 (std::max (power / (length * length), 1.0e-24));
}

// Neighbouring stretches compute their common border from the same time, so they meet without a
// gap or an overlap. The end of the first bar at 44.1 kHz, 85354.84, becomes sample 85355.
std::size_t sampleAt (double seconds, double sampleRate)
{
    return static_cast<std::size_t> (std::lround (seconds * sampleRate));
}

/** Rendering takes a moment; each rate's clip is made once and shared. */
const cadenzor::DemoClip& clipAt (double sampleRate)
{
    static std::map<double, cadenzor::DemoClip> cache;
    auto found = cache.find (sampleRate);

    if (found == cache.end())
        found = cache.emplace (sampleRate, cadenzor::makeDemoClip (sampleRate, clipSeconds)).first;

    return found->second;
}

//==============================================================================
TEST (DemoClip, TwoCallsGiveIdenticalSamples)
{
    for (const auto rate : { 44100.0, 48000.0 })
    {
        // Calls the generator directly, because `clipAt` would return one cached clip twice and
        // compare it with itself.
        const auto first = cadenzor::makeDemoClip (rate, 3.0);
        const auto second = cadenzor::makeDemoClip (rate, 3.0);

        EXPECT_EQ (first.left, second.left) << rate;
        EXPECT_EQ (first.right, second.right) << rate;
    }
}

TEST (DemoClip, HoldsRoundedDurationTimesRateSamplesPerChannel)
{
    struct Case
    {
        double sampleRate, seconds;
        std::size_t expectedLength;
    };

    static constexpr std::array<Case, 5> cases { { { 48000.0, 8.0, 384000 },
                                                   { 44100.0, 8.0, 352800 },
                                                   { 44100.0, 0.375, 16538 }, // 16537.5 rounds up
                                                   { 96000.0, 0.1, 9600 },
                                                   { 48000.0, 0.01, 480 } } };

    for (const auto& c : cases)
    {
        const auto clip = cadenzor::makeDemoClip (c.sampleRate, c.seconds);

        EXPECT_EQ (clip.sampleRate, c.sampleRate);
        EXPECT_EQ (clip.left.size(), c.expectedLength) << c.sampleRate << " Hz, " << c.seconds << " s";
        EXPECT_EQ (clip.right.size(), c.expectedLength) << c.sampleRate << " Hz, " << c.seconds << " s";
    }
}

TEST (DemoClip, NonPositiveOrNonFiniteArgumentsGiveEmptyChannels)
{
    static constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
    static constexpr auto infinity = std::numeric_limits<double>::infinity();
    // NaN needs a row of its own: every ordered comparison with it is false, so a test such as
    // `rate <= 0` alone would let it pass.
    static constexpr std::array<std::array<double, 2>, 6> cases { { { 0.0, 8.0 },
                                                                    { -48000.0, 8.0 },
                                                                    { 48000.0, 0.0 },
                                                                    { 48000.0, -1.0 },
                                                                    { nan, 8.0 },
                                                                    { 48000.0, infinity } } };

    for (const auto& [rate, seconds] : cases)
    {
        const auto clip = cadenzor::makeDemoClip (rate, seconds);

        EXPECT_TRUE (clip.left.empty()) << rate << " Hz, " << seconds << " s";
        EXPECT_TRUE (clip.right.empty()) << rate << " Hz, " << seconds << " s";
    }
}

TEST (DemoClip, SoundsAlikeAtEitherRate)
{
    // Every time constant and frequency must be derived from the sample rate:
    // a slip would shift the balance between the two versions.
    const auto& at44 = clipAt (44100.0);
    const auto& at48 = clipAt (48000.0);
    const auto mid44 = mid (at44), mid48 = mid (at48);

    // The two clips have different sample counts and cannot be compared sample by sample, so their
    // levels are. The narrower signals get twice the tolerance of the full mix.
    EXPECT_NEAR (toDb (rms (mid44)), toDb (rms (mid48)), 0.5);
    EXPECT_NEAR (toDb (rms (side (at44))), toDb (rms (side (at48))), 1.0);
    EXPECT_NEAR (toDb (rms (filtered (mid44, 100.0, 44100.0, false))),
                 toDb (rms (filtered (mid48, 100.0, 48000.0, false))), 1.0);
}

//==============================================================================
class DemoClipAtRate : public ::testing::TestWithParam<double>
{
protected:
    double rate() const { return GetParam(); }
    const cadenzor::DemoClip& clip() const { return clipAt (rate()); }
};

TEST_P (DemoClipAtRate, PeaksBetweenMinus12AndZeroDbfsWithFiniteSamples)
{
    auto peak = 0.0f;

    for (const auto* channel : { &clip().left, &clip().right })
    {
        for (const auto sample : *channel)
        {
            // The peak alone would not reveal a NaN: std::max keeps its first argument when the
            // comparison is false. The limits below stand for peaks between about 0.25 and 1.
            ASSERT_TRUE (std::isfinite (sample));
            peak = std::max (peak, std::abs (sample));
        }
    }

    EXPECT_LT (toDb (peak), 0.0);
    EXPECT_GT (toDb (peak), -12.0);
}

TEST_P (DemoClipAtRate, EverySecondIsAudibleInBothChannels)
{
    const auto left = toSignal (clip().left);
    const auto right = toSignal (clip().right);

    for (auto second = 0; second < static_cast<int> (clipSeconds); ++second)
    {
        const auto begin = sampleAt (second, rate());
        const auto end = sampleAt (second + 1, rate());

        EXPECT_GT (toDb (rms (left, begin, end)), -30.0) << "second " << second;
        EXPECT_GT (toDb (rms (right, begin, end)), -30.0) << "second " << second;
    }
}

TEST_P (DemoClipAtRate, FadesInFromAndOutToSilence)
{
    const auto& c = clip();
    const auto last = c.left.size() - 1;
    // 2 ms are 88 samples at 44.1 kHz and 96 at 48 kHz. The loop checks both ends together, with
    // `last - i` as the mirror image of `i`.
    const auto edge = sampleAt (0.002, rate());

    EXPECT_EQ (c.left.front(), 0.0f);
    EXPECT_EQ (c.right.front(), 0.0f);
    EXPECT_NEAR (c.left.back(), 0.0f, 1.0e-6f);
    EXPECT_NEAR (c.right.back(), 0.0f, 1.0e-6f);

    // The first and last 2 ms are only a tenth into the fade: a kick starting
    // right at zero must not come through at full level.
    for (std::size_t i = 0; i < edge; ++i)
    {
        for (const auto* channel : { &c.left, &c.right })
        {
            EXPECT_LT (std::abs ((*channel)[i]), 0.05f) << "sample " << i;
            EXPECT_LT (std::abs ((*channel)[last - i]), 0.05f) << "sample " << last - i;
        }
    }
}

TEST_P (DemoClipAtRate, ChannelsDifferAndHatsLeanRight)
{
    const auto& c = clip();

    // Above -20 dB the side signal has more than a tenth of the mid signal's level, which a clip
    // with nearly equal channels would not reach.
    EXPECT_GT (toDb (rms (side (c))) - toDb (rms (mid (c))), -20.0);

    const auto hatsLeft = rms (filtered (toSignal (c.left), 8000.0, rate(), true));
    const auto hatsRight = rms (filtered (toSignal (c.right), 8000.0, rate(), true));
    EXPECT_GT (toDb (hatsRight) - toDb (hatsLeft), 1.0);
}

TEST_P (DemoClipAtRate, CarriesKickAndBassLowsAndHiHatHighs)
{
    const auto centre = mid (clip());
    const auto total = toDb (rms (centre));

    // Measured: lows ~6 dB, highs ~34 dB below the full mix; without kick and
    // bass the lows drop to ~16 dB below, without hats the highs to ~44 dB.
    EXPECT_GT (toDb (rms (filtered (centre, 100.0, rate(), false))) - total, -10.0);
    EXPECT_GT (toDb (rms (filtered (centre, 8000.0, rate(), true))) - total, -40.0);
}

TEST_P (DemoClipAtRate, BassFollowsAmFCGProgression)
{
    // The bass line doubles each root an octave up, so in every bar that
    // octave must stand out against the other three chords' roots.
    static constexpr std::array<double, 4> rootOctavesHz { 110.0, 87.31, 130.81, 98.0 }; // A2 F2 C3 G2
    const auto centre = mid (clip());

    for (std::size_t bar = 0; bar < rootOctavesHz.size(); ++bar)
    {
        const auto begin = sampleAt (static_cast<double> (bar) * barSeconds, rate());
        const auto end = sampleAt (static_cast<double> (bar + 1) * barSeconds, rate());

        std::array<double, 4> levels {};

        // Measures all four roots in every bar, and the loudest must have the bar's own index. A
        // bar of about 1.9 s separates tones roughly half a hertz apart, far finer than the 10.7
        // Hz between the closest pair, 87.31 and 98.
        for (std::size_t i = 0; i < levels.size(); ++i)
            levels[i] = toneLevelDb (centre, begin, end, rootOctavesHz[i], rate());

        const auto loudest = static_cast<std::size_t> (std::max_element (levels.begin(), levels.end()) - levels.begin());
        EXPECT_EQ (loudest, bar) << "bar " << bar;
    }
}

// The TEST_P bodies run only through this line, once per rate. Both rates are also used by the
// comparison test, so they add no further entries to the cache.
INSTANTIATE_TEST_SUITE_P (CommonRates, DemoClipAtRate, ::testing::Values (44100.0, 48000.0));

} // namespace
