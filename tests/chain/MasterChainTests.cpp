#include "chain/MasterChain.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace cadenzor
{
namespace
{
    constexpr double rate = 44100.0;
    constexpr int block = 512;

    /** Music enough for the meters and the level match to keep moving: noise over a low tone,
        in sections a few dB apart, the loud one long enough to push the dynamics. */
    std::vector<double> song (std::size_t length, unsigned seed)
    {
        const auto noise = test::whiteNoise (length, seed, 0.3);
        const auto bass = test::sine (55.0, rate, length, 0.4);
        std::vector<double> samples (length);
        for (std::size_t n = 0; n < length; ++n)
        {
            const auto section = (n / (std::size_t) (1.5 * rate)) % 3;
            samples[n] = (section == 1 ? 1.0 : 0.35 + 0.15 * (double) section) * (noise[n] + bass[n]);
        }
        return samples;
    }

    struct Monitoring
    {
        const char* name;
        bool abIsB = true, levelMatched = true, delta = false;
        int check = 0;
        bool referenceOn = false, referenceLoaded = false, dither = false;

        MonitorFlags flags() const { return { abIsB, levelMatched, delta, check, referenceOn }; }
    };

    /** The chain's output over the whole song, block by block, in doubles; watched from the
        start, or unwatched from `unwatchedFromBlock` on. */
    std::vector<double> render (const Monitoring& monitoring, std::optional<int> unwatchedFromBlock)
    {
        constexpr auto seconds = 6;
        auto left = song ((std::size_t) (seconds * rate), 1), right = song ((std::size_t) (seconds * rate), 2);
        const std::vector<float> referenceLeft (20000, 0.1f), referenceRight (20000, -0.1f);
        const ReferenceView reference { referenceLeft.data(), referenceRight.data(), (int) referenceLeft.size(), -20.0 };

        ChainSettings settings;
        settings.dither = monitoring.dither;
        MasterChain chain;
        chain.prepare (rate, settings, monitoring.flags());
        if (monitoring.referenceLoaded)
            chain.useReference (&reference);

        for (std::size_t start = 0, b = 0; start < left.size(); start += block, ++b)
        {
            if (unwatchedFromBlock && (int) b == *unwatchedFromBlock)
                chain.setUnwatched (true);
            const auto n = std::min<std::size_t> (block, left.size() - start);
            chain.process (settings, monitoring.flags(), left.data() + start, right.data() + start, (int) n);
        }
        left.insert (left.end(), right.begin(), right.end());
        return left;
    }

    TEST (MasterChain, UnwatchedItSoundsExactlyAsWatched)
    {
        // Offline renders leave out the meters nobody reads; every monitoring a render can be
        // set to must come out sample for sample as it does with them, including those that do
        // read them (the original at matched loudness, delta, a reference).
        const Monitoring cases[] = {
            { .name = "the master, level matched (the default)" },
            { .name = "the master, not level matched", .levelMatched = false },
            { .name = "the original, level matched", .abIsB = false },
            { .name = "the original, not level matched", .abIsB = false, .levelMatched = false },
            { .name = "delta", .delta = true },
            { .name = "mono check", .check = 1 },
            { .name = "phone check", .check = 2 },
            { .name = "club check, dithered", .check = 3, .dither = true },
            { .name = "a reference playing", .referenceOn = true, .referenceLoaded = true },
            { .name = "a reference loaded, not playing", .referenceLoaded = true },
        };

        for (const auto& c : cases)
        {
            const auto watched = render (c, std::nullopt);
            // From the start, as the command-line tool renders, and from a second in, after the
            // meters and the level match have moved.
            for (const auto from : { 0, 86 })
            {
                const auto unwatched = render (c, from);
                ASSERT_EQ (unwatched.size(), watched.size());
                std::size_t differing = 0, first = 0;
                for (std::size_t i = 0; i < watched.size(); ++i)
                    if (! std::equal_to<>() (unwatched[i], watched[i]) && differing++ == 0)
                        first = i;
                EXPECT_EQ (differing, 0u) << c.name << ", unwatched from block " << from << ": first at sample " << first;
            }
        }
    }

    /** A tone tape in memory. */
    class MemoryTape final : public ToneTape
    {
    public:
        bool playing = false;
        std::vector<double> left, right;
        std::size_t played = 0;

        bool isPlaying() const noexcept override { return playing; }
        void record (const double* l, const double* r, std::size_t count) noexcept override
        {
            left.insert (left.end(), l, l + count);
            right.insert (right.end(), r, r + count);
        }
        void play (double* l, double* r, std::size_t count) noexcept override
        {
            std::copy_n (left.begin() + (std::ptrdiff_t) played, count, l);
            std::copy_n (right.begin() + (std::ptrdiff_t) played, count, r);
            played += count;
        }
    };

    /** Five seconds through a chain whose tone stages all work (the tone curve and every kind
        of shelf and peak of the tone EQ), at a gain, recording or playing `tape` if given. */
    std::vector<double> renderAtGain (double autoGainDb, ToneTape* tape)
    {
        constexpr std::size_t length = (std::size_t) (5 * rate);
        auto left = song (length, 3), right = song (length, 4);
        ChainSettings settings;
        settings.lowEnd = 2.0;
        settings.air = -1.5;
        settings.tilt = 1.0;
        settings.presence = -1.0;
        settings.autoGain = autoGainDb;
        const MonitorFlags flags { true, false, false, 0, false };
        MasterChain chain;
        chain.prepare (rate, settings, flags);
        chain.setUnwatched (true);
        chain.useToneTape (tape);
        for (std::size_t start = 0; start < length; start += block)
            chain.process (settings, flags, left.data() + start, right.data() + start, (int) std::min<std::size_t> (block, length - start));
        left.insert (left.end(), right.begin(), right.end());
        return left;
    }

    TEST (MasterChain, APassPlayedFromAToneTapeIsExactlyAPassThatRanTheToneStages)
    {
        // The command-line tool's later passes change only the gain after the tone stages, and
        // play what those stages made in the first pass instead of running them again.
        MemoryTape tape;
        const auto recorded = renderAtGain (6.0, &tape);
        EXPECT_EQ (recorded, renderAtGain (6.0, nullptr)) << "recording changes nothing";
        ASSERT_EQ (tape.left.size(), (std::size_t) (5 * rate));

        tape.playing = true;
        const auto played = renderAtGain (4.0, &tape);
        EXPECT_EQ (tape.played, tape.left.size());
        const auto ran = renderAtGain (4.0, nullptr);
        EXPECT_NE (ran, recorded) << "the gain must make a difference for this to show anything";
        std::size_t differing = 0;
        for (std::size_t i = 0; i < ran.size(); ++i)
            differing += std::equal_to<>() (played[i], ran[i]) ? 0u : 1u;
        EXPECT_EQ (differing, 0u);
    }
} // namespace
} // namespace cadenzor
