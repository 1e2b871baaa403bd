/*
 * Checks LoudnessMeter against closed-form levels, the published K-weighting filters and
 * libebur128 run on the same samples. TestSignal makes the audio pair by pair; the meter filters
 * it, closes a sub-block every tenth of a second and keeps 30 of them in a ring, from which
 * momentary and short-term loudness are averaged. While recording is on, completed windows are
 * also appended to two histories that feed the gated integrated loudness. Many tests run at 8 kHz,
 * where a sub-block is just 800 samples, and compare with exact equality where two paths must do
 * the same arithmetic. The gating tests at the end pass block powers straight to the static
 * functions.
 */
#include "analysis/LoudnessMeter.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <functional>

#include <ebur128.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <limits>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace cadenzor
{
namespace
{

    using test::pi;
    // What zero power reads as: the 1e-12 keeps the logarithm finite, so silence and an empty ring
    // give a number instead of minus infinity.
    constexpr double floorLufs = -120.691; // 10 log10 (1e-12) - 0.691
    constexpr double sampleRates[] = { 44100.0, 48000.0 };

    using test::dbToGain;

    //==============================================================================
    struct Segment
    {
        double levelDb;
        double seconds;
    };

    enum class Carrier
    {
        sine1k, // identical on both channels, level is the peak amplitude in dBFS
        white,  // independent per channel, level is the RMS in dBFS
        pink    // independent per channel, level only roughly the RMS
    };

    /** A stereo test programme made one sample pair at a time, so minutes of audio cost no
        buffers. The level steps through the segments; the carrier stays phase-continuous. */
    class TestSignal
    {
    public:
        // Needs at least one segment, because startSegment reads the first one at once. The same
        // seed repeats the same noise, which lets two meters be fed equal programmes from two
        // TestSignal objects.
        TestSignal (Carrier carrierToUse, std::vector<Segment> segmentsToPlay, double fs, unsigned seed = 1)
            : carrier (carrierToUse)
            , segments (std::move (segmentsToPlay))
            , sampleRate (fs)
            , rng (seed)
        {
            // Rounded per segment exactly as startSegment does, so length() matches the number of
            // samples the segments hand out.
            for (const auto& s : segments)
                total += std::llround (s.seconds * sampleRate);

            startSegment();
        }

        long long length() const { return total; }

        void next (double& left, double& right)
        {
            // A loop rather than an if, so segments that round to no samples are skipped. The last
            // segment is not left: calls past length() carry on at its level while the remaining
            // count goes negative.
            while (remainingInSegment == 0 && segmentIndex + 1 < segments.size())
            {
                ++segmentIndex;
                startSegment();
            }

            --remainingInSegment;

            if (carrier == Carrier::sine1k)
            {
                // The index runs on across segments and the phase is worked out from it afresh, so
                // a level step does not break the sine and no rounding error builds up.
                left = right = gain * std::sin (2.0 * pi * 1000.0 * static_cast<double> (sampleIndex++) / sampleRate);
                return;
            }

            // Left is drawn before right from one generator, so the order of these two lines is
            // part of what a seed stands for. Each channel has its own filter state, which keeps
            // the two independent.
            left = gain * colour (uniform (rng), pinkLeft);
            right = gain * colour (uniform (rng), pinkRight);
        }

    private:
        using PinkState = std::array<double, 3>;

        void startSegment()
        {
            const auto& s = segments[segmentIndex];
            remainingInSegment = std::llround (s.seconds * sampleRate);

            // Uniform noise on [-1, 1] has an RMS of 1 / sqrt (3); the pink filter below has a
            // gain of roughly 4 over the band, hence its smaller scale.
            const double scale = carrier == Carrier::white  ? std::sqrt (3.0)
                                 : carrier == Carrier::pink ? std::sqrt (3.0) / 4.0
                                                            : 1.0;
            // For white noise at -20 dB this is 0.1 * 1.732 = 0.173, which brings the RMS back to
            // 0.1. The gain is applied after the pink filter, so a level step is immediate and
            // leaves the filter state alone.
            gain = dbToGain (s.levelDb) * scale;
        }

        /** Paul Kellet's economy pink filter, or the white sample itself. */
        double colour (double white, PinkState& b) const
        {
            if (carrier != Carrier::pink)
                return white;

            b[0] = 0.99765 * b[0] + white * 0.0990460;
            b[1] = 0.96300 * b[1] + white * 0.2965164;
            b[2] = 0.57000 * b[2] + white * 1.0526913;
            return b[0] + b[1] + b[2] + white * 0.1848;
        }

        Carrier carrier;
        std::vector<Segment> segments;
        double sampleRate;
        std::mt19937 rng;
        std::uniform_real_distribution<double> uniform { -1.0, 1.0 };
        PinkState pinkLeft {}, pinkRight {};
        long long total = 0;
        std::size_t segmentIndex = 0;
        // Goes below zero once the last segment has been used up.
        long long remainingInSegment = 0;
        long long sampleIndex = 0;
        double gain = 0.0;
    };

    void pushSignal (LoudnessMeter& meter, TestSignal& signal, long long numSamples)
    {
        for (long long n = 0; n < numSamples; ++n)
        {
            double left, right;
            signal.next (left, right);
            meter.push (left, right);
        }
    }

    void pushSilence (LoudnessMeter& meter, long long numSamples)
    {
        for (long long n = 0; n < numSamples; ++n)
            meter.push (0.0, 0.0);
    }

    /** A meter prepared at fs with recording on, as a listening pass or a file analysis runs it. */
    LoudnessMeter recordingMeter (double fs)
    {
        LoudnessMeter meter;
        meter.setRecording (true);
        meter.prepare (fs);
        return meter;
    }

    //==============================================================================
    struct ReferenceDeleter
    {
        // ebur128_destroy takes the address of the pointer and clears it; here that is the local
        // parameter, as the unique_ptr is done with its own copy.
        void operator() (ebur128_state* state) const { ebur128_destroy (&state); }
    };

    using Reference = std::unique_ptr<ebur128_state, ReferenceDeleter>;

    // Two channels, with momentary, short-term and integrated measurement switched on.
    // ebur128_init returns null on failure, which the caller checks for.
    Reference makeReference (double fs)
    {
        return Reference (ebur128_init (2, static_cast<unsigned long> (fs),
                                        EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I));
    }

    /** Runs the meter and libebur128 side by side in 100 ms steps and records how far apart they
        get. Momentary and short-term are only compared once the reference's window is full of
        real audio: before that it averages in zeros where this meter averages only what exists. */
    struct Agreement
    {
        double worstMomentary = 0.0;
        double worstShortTerm = 0.0;
        double integrated = 0.0;
        double referenceIntegrated = 0.0;
    };

    // Expects a signal that has not been read from yet, since the number of steps comes from its
    // full length. A remainder shorter than a sub-block is not played.
    Agreement compareWithReference (TestSignal& signal, double fs)
    {
        auto meter = recordingMeter (fs);
        auto reference = makeReference (fs);
        EXPECT_NE (reference, nullptr);

        // Taken from the meter, so both sides have completed the same 100 ms steps whenever they
        // are compared: 4410 pairs at 44.1 kHz, 4800 at 48 kHz.
        const auto block = static_cast<std::size_t> (meter.getBlockLength());
        std::vector<double> interleaved (2 * block);
        const long long numBlocks = signal.length() / static_cast<long long> (block);
        Agreement result;

        for (long long b = 1; b <= numBlocks; ++b)
        {
            for (std::size_t i = 0; i < block; ++i)
            {
                signal.next (interleaved[2 * i], interleaved[2 * i + 1]);
                meter.push (interleaved[2 * i], interleaved[2 * i + 1]);
            }

            ebur128_add_frames_double (reference.get(), interleaved.data(), block);

            double expected = 0.0;

            // The first comparison comes after step 4, when 400 ms of audio exist; short-term
            // waits for step 30, which is 3 s.
            if (b >= LoudnessMeter::momentarySubBlocks && ebur128_loudness_momentary (reference.get(), &expected) == EBUR128_SUCCESS)
                result.worstMomentary = std::max (result.worstMomentary, std::abs (meter.momentaryLufs() - expected));

            if (b >= LoudnessMeter::ringSize && ebur128_loudness_shortterm (reference.get(), &expected) == EBUR128_SUCCESS)
                result.worstShortTerm = std::max (result.worstShortTerm, std::abs (meter.shortTermLufs() - expected));
        }

        // Read once at the end, because the integrated value covers all the history recorded so
        // far.
        result.integrated = meter.integratedLufs();
        ebur128_loudness_global (reference.get(), &result.referenceIntegrated);
        return result;
    }

    //==============================================================================
    TEST (LoudnessMeter, BlockLengthIsATenthOfTheRateRoundedHalfAwayFromZero)
    {
        // 5 Hz gives 0.5 and rounds up to 1, while 4 Hz gives 0.4 and rounds to 0. Zero is a valid
        // length here, and a later test covers what the meter then does.
        const std::pair<double, int> cases[] = {
            { 44100.0, 4410 }, { 48000.0, 4800 }, { 96000.0, 9600 }, { 22050.0, 2205 }, { 11025.0, 1103 }, // 1102.5
            { 5.0, 1 },
            { 4.0, 0 },
            { 0.0, 0 }
        };

        for (const auto& [fs, expected] : cases)
        {
            LoudnessMeter meter;
            meter.prepare (fs);
            EXPECT_EQ (meter.getBlockLength(), expected) << "fs " << fs;
        }
    }

    TEST (LoudnessMeter, FirstSubBlockCompletesAfterExactlyBlockLengthPushes)
    {
        LoudnessMeter meter;
        meter.prepare (48000.0);
        TestSignal sine (Carrier::sine1k, { { -23.0, 1.0 } }, 48000.0);

        // One pair short of a sub-block: the ring must still be empty and both readings at the
        // floor.
        pushSignal (meter, sine, 4799);
        EXPECT_EQ (meter.getRingFill(), 0);
        EXPECT_NEAR (meter.momentaryLufs(), floorLufs, 1e-9);
        EXPECT_NEAR (meter.shortTermLufs(), floorLufs, 1e-9);

        pushSignal (meter, sine, 1);
        EXPECT_EQ (meter.getRingFill(), 1);
        const double firstReading = meter.momentaryLufs();
        // The tolerance leaves room for the start-up of the filters, which falls inside this first
        // sub-block.
        EXPECT_NEAR (firstReading, -23.0, 0.2);

        // Readings move only when the next sub-block completes.
        pushSignal (meter, sine, 4799);
        EXPECT_EQ (meter.momentaryLufs(), firstReading);
        pushSignal (meter, sine, 1);
        EXPECT_EQ (meter.getRingFill(), 2);
    }

    TEST (LoudnessMeter, ReadingsAverageOnlyTheSubBlocksThatExist)
    {
        // Silence leaves the filters at rest, so the loud sub-block's power is the same whether
        // or not silent sub-blocks came first; only the number of averaged entries differs.
        constexpr double fs = 8000.0;
        constexpr int block = 800;

        LoudnessMeter alone;
        alone.prepare (fs);
        TestSignal loud (Carrier::sine1k, { { -20.0, 0.1 } }, fs);
        // 100 ms of 1 kHz is 100 whole periods, so the sub-block's power does not depend on where
        // a period is cut.
        pushSignal (alone, loud, block);
        const double single = alone.momentaryLufs();
        ASSERT_NEAR (single, -20.0, 0.2);
        // With one entry both windows average the same number, so they must match to the last bit.
        EXPECT_EQ (alone.shortTermLufs(), single);

        // The counts lie on either side of the two window sizes, 4 and 30. The last one, 40, makes
        // the ring overwrite its oldest entries before the loud block arrives.
        for (const int silentBlocks : { 1, 2, 3, 4, 7, 28, 29, 30, 40 })
        {
            SCOPED_TRACE (silentBlocks);
            LoudnessMeter meter;
            meter.prepare (fs);
            pushSilence (meter, silentBlocks * block);
            TestSignal sameLoud (Carrier::sine1k, { { -20.0, 0.1 } }, fs);
            pushSignal (meter, sameLoud, block);

            EXPECT_EQ (meter.getRingFill(), std::min (silentBlocks + 1, LoudnessMeter::ringSize));
            // One loud entry among n averaged ones lowers the reading by 10 log10 (n). After 3
            // silent blocks that is 6.02 dB in both windows; after 29 it is still 6.02 here but
            // 14.77 for short-term.
            EXPECT_NEAR (meter.momentaryLufs(), single - 10.0 * std::log10 (std::min (silentBlocks + 1, 4)), 1e-9);
            EXPECT_NEAR (meter.shortTermLufs(), single - 10.0 * std::log10 (std::min (silentBlocks + 1, 30)), 1e-9);
        }
    }

    TEST (LoudnessMeter, ZeroBlockLengthNeverCompletesASubBlock)
    {
        // 4 Hz rounds to a sub-block of 0 samples, and the 4000 pairs pushed here must not
        // complete one.
        auto meter = recordingMeter (4.0);
        TestSignal noise (Carrier::white, { { 0.0, 1000.0 } }, 4.0);
        pushSignal (meter, noise, noise.length());

        EXPECT_EQ (meter.getRingFill(), 0);
        EXPECT_NEAR (meter.momentaryLufs(), floorLufs, 1e-9);
        EXPECT_NEAR (meter.shortTermLufs(), floorLufs, 1e-9);
        EXPECT_TRUE (meter.getGatingBlockHistory().empty());
        // With no gating blocks the integrated value is the -70 of the absolute gate, not the
        // floor the other readings show.
        EXPECT_EQ (meter.integratedLufs(), -70.0);
    }

    TEST (LoudnessMeter, PushedBeforePrepareReadsTheFloor)
    {
        LoudnessMeter meter;
        TestSignal sine (Carrier::sine1k, { { 0.0, 1.0 } }, 48000.0);
        pushSignal (meter, sine, 48000);

        // Ten sub-blocks from 48000 pairs mean that an unprepared meter already counts in lengths
        // of 4800. Even a full-scale sine is stored as zero power, though, so it reads as silence.
        EXPECT_EQ (meter.getRingFill(), 10);
        EXPECT_NEAR (meter.momentaryLufs(), floorLufs, 1e-9);
    }

    //==============================================================================
    TEST (LoudnessMeter, KWeightingMatchesThePublished48kHzFilters)
    {
        // Coefficients for a leading denominator term of 1. The high-pass numerator stays at 1,
        // -2, 1, and scaling it would shift every reading by a few hundredths of a dB.
        BiquadCoefficients shelf, highPass;
        shelf.b0 = 1.53512485958697;
        shelf.b1 = -2.69169618940638;
        shelf.b2 = 1.19839281085285;
        shelf.a1 = -1.69065929318241;
        shelf.a2 = 0.73248077421585;
        highPass.b0 = 1.0;
        highPass.b1 = -2.0;
        highPass.b2 = 1.0;
        highPass.a1 = -1.99004745483398;
        highPass.a2 = 0.99007225036621;

        constexpr double fs = 48000.0;
        constexpr double amplitude = 0.5;

        // The set reaches from the high-pass slope through the rise of the shelf to close to
        // Nyquist. All are whole numbers of Hz, so 3 s hold whole periods.
        for (const double f : { 25.0, 60.0, 200.0, 1000.0, 1500.0, 4000.0, 10000.0, 20000.0 })
        {
            LoudnessMeter meter;
            meter.prepare (fs);

            // 4 s: the last 3 s hold whole periods and the start-up transient is long gone.
            for (int n = 0; n < 4 * 48000; ++n)
            {
                const double x = amplitude * std::sin (2.0 * pi * f * n / fs);
                meter.push (x, x);
            }

            // An amplitude of 0.5 gives -6.02 dB. Two equal channels make up for a sine's mean
            // square being half its squared peak, so no 3 dB correction appears.
            const double expected = 20.0 * std::log10 (amplitude) + shelf.magnitudeDbAt (f, fs)
                                    + highPass.magnitudeDbAt (f, fs) - 0.691;
            // Short-term is used because its 3 s window has by now dropped the first second with
            // the transient.
            EXPECT_NEAR (meter.shortTermLufs(), expected, 0.005) << f << " Hz";
        }
    }

    //==============================================================================
    struct ProgrammeCase
    {
        const char* name;
        std::vector<Segment> segments;
        double integrated;
        bool stationary; // momentary and short-term read the level at the end as well
    };

    TEST (LoudnessMeter, Tech3341SineProgrammes)
    {
        // In the third row the mean of all blocks is about -24.2, so the relative gate lies near
        // -34.2 and drops the -36 parts, leaving -23. In the -26/-20/-26 row every level passes
        // the gate, and 40 s at -26 with 20.1 s at -20 average to -23 in power. At -80 nothing
        // passes the absolute gate, so integrated reads -70 while the other two readings still
        // show -80.
        const ProgrammeCase cases[] = {
            { "-23 dBFS", { { -23.0, 20.0 } }, -23.0, true },
            { "-33 dBFS", { { -33.0, 20.0 } }, -33.0, true },
            { "-36/-23/-36", { { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 } }, -23.0, false },
            { "-72/-36/-23/-36/-72", { { -72.0, 10.0 }, { -36.0, 10.0 }, { -23.0, 60.0 }, { -36.0, 10.0 }, { -72.0, 10.0 } }, -23.0, false },
            { "-26/-20/-26", { { -26.0, 20.0 }, { -20.0, 20.1 }, { -26.0, 20.0 } }, -23.0, false },
            { "below the absolute gate", { { -80.0, 5.0 } }, -70.0, true },
        };

        for (const double fs : sampleRates)
        {
            for (const auto& c : cases)
            {
                SCOPED_TRACE (testing::Message() << c.name << " at " << fs);
                auto meter = recordingMeter (fs);
                TestSignal signal (Carrier::sine1k, c.segments, fs);
                pushSignal (meter, signal, signal.length());

                EXPECT_NEAR (meter.integratedLufs(), c.integrated, 0.1);

                if (c.stationary)
                {
                    // Compares with the first segment, so a case may be marked stationary when it
                    // has a single level.
                    EXPECT_NEAR (meter.momentaryLufs(), c.segments.front().levelDb, 0.1);
                    EXPECT_NEAR (meter.shortTermLufs(), c.segments.front().levelDb, 0.1);
                }
            }
        }
    }

    TEST (LoudnessMeter, AgreesWithLibebur128)
    {
        struct SignalCase
        {
            const char* name;
            Carrier carrier;
            std::vector<Segment> segments;
        };

        const SignalCase cases[] = {
            { "sine -23", Carrier::sine1k, { { -23.0, 10.0 } } },
            { "sine gating steps", Carrier::sine1k, { { -72.0, 4.0 }, { -36.0, 4.0 }, { -23.0, 8.0 }, { -36.0, 4.0 }, { -72.0, 4.0 } } },
            { "white -10", Carrier::white, { { -10.0, 10.0 } } },
            { "white -40", Carrier::white, { { -40.0, 10.0 } } },
            { "pink -20", Carrier::pink, { { -20.0, 10.0 } } },
            { "pink -55", Carrier::pink, { { -55.0, 10.0 } } },
            // Sections far enough apart that both gates have real work to do.
            { "white varying", Carrier::white, { { -18.0, 3.0 }, { -45.0, 2.5 }, { -25.0, 4.2 }, { -80.0, 2.0 }, { -31.0, 3.3 }, { -12.0, 1.7 }, { -60.0, 3.0 } } },
            { "pink varying", Carrier::pink, { { -30.0, 2.2 }, { -14.0, 3.1 }, { -75.0, 2.0 }, { -40.0, 4.0 }, { -22.0, 2.6 } } },
        };

        // Goes up with each case at each rate, so no two noise runs share a sequence; the sine
        // cases ignore it.
        unsigned seed = 1;

        for (const double fs : sampleRates)
        {
            for (const auto& c : cases)
            {
                SCOPED_TRACE (testing::Message() << c.name << " at " << fs);
                TestSignal signal (c.carrier, c.segments, fs, seed++);
                // The signal is used up by this call, which is why a new one is made for each
                // case.
                const auto agreement = compareWithReference (signal, fs);

                // Both map the same analogue K-weighting prototypes and window the same 100 ms
                // steps, so they agree far inside R 128's tolerance; a tight bound also catches
                // slips of a few hundredths of a dB, such as a normalised high-pass numerator.
                EXPECT_LT (agreement.worstMomentary, 0.01);
                EXPECT_LT (agreement.worstShortTerm, 0.01);
                EXPECT_NEAR (agreement.integrated, agreement.referenceIntegrated, 0.01);
            }
        }
    }

    //==============================================================================
    TEST (LoudnessMeter, RecordingAppendsOverlappingGatingBlocksAndShortTermValues)
    {
        constexpr double fs = 8000.0;
        constexpr int block = 800;
        auto meter = recordingMeter (fs);
        TestSignal signal (Carrier::white, { { -30.0, 1.3 }, { -12.0, 1.1 }, { -50.0, 2.0 } }, fs);

        // The segments last 44 sub-blocks, so the 45th is played past the end at the last level.
        for (int completed = 1; completed <= 45; ++completed)
        {
            SCOPED_TRACE (completed);
            pushSignal (meter, signal, block);

            const auto& gating = meter.getGatingBlockHistory();
            const auto& shortTerm = meter.getShortTermHistory();
            // The first gating block needs 4 sub-blocks and the first short-term value 30; after
            // that each new sub-block adds one of either. At 45 completed that makes 42 and 16.
            ASSERT_EQ (gating.size(), static_cast<std::size_t> (std::max (0, completed - 3)));
            ASSERT_EQ (shortTerm.size(), static_cast<std::size_t> (std::max (0, completed - 29)));

            // Each gating block is the momentary window at the moment it completed.
            if (! gating.empty())
            {
                // Gating blocks are kept as power, because gating averages power, whereas the
                // short-term history below holds LUFS.
                EXPECT_NEAR (LoudnessMeter::powerToLufs (gating.back()), meter.momentaryLufs(), 1e-9);
            }

            if (! shortTerm.empty())
            {
                EXPECT_EQ (shortTerm.back(), meter.shortTermLufs());
            }
        }
    }

    TEST (LoudnessMeter, RecordingOnlyWhileTheFlagIsSet)
    {
        constexpr double fs = 8000.0;
        constexpr int block = 800;
        LoudnessMeter meter;
        meter.prepare (fs);
        TestSignal signal (Carrier::white, { { -20.0, 10.0 } }, fs);

        // 35 sub-blocks are more than the ring's 30, and both readings run on without recording.
        pushSignal (meter, signal, 35 * block);
        EXPECT_TRUE (meter.getGatingBlockHistory().empty());
        EXPECT_TRUE (meter.getShortTermHistory().empty());
        EXPECT_EQ (meter.integratedLufs(), -70.0);

        // The ring is already full, so the very next sub-block yields both kinds of value.
        meter.setRecording (true);
        EXPECT_TRUE (meter.isRecording());
        pushSignal (meter, signal, block);
        EXPECT_EQ (meter.getGatingBlockHistory().size(), 1u);
        EXPECT_EQ (meter.getShortTermHistory().size(), 1u);

        // Switching off stops the appending but keeps what has been recorded.
        meter.setRecording (false);
        pushSignal (meter, signal, 5 * block);
        EXPECT_EQ (meter.getGatingBlockHistory().size(), 1u);
        EXPECT_EQ (meter.getShortTermHistory().size(), 1u);
    }

    TEST (LoudnessMeter, HistoriesStopAtCapacityWithoutReallocating)
    {
        // A low rate keeps 8000-odd sub-blocks cheap; much lower and the 1.7 kHz shelf would no
        // longer fit below Nyquist.
        constexpr double fs = 8000.0;
        constexpr int block = 800;
        constexpr auto capacity = LoudnessMeter::historyCapacity;

        auto meter = recordingMeter (fs);
        // Held by reference through the whole test, so the sizes and addresses read later are
        // those of the live vectors.
        const auto& gating = meter.getGatingBlockHistory();
        const auto& shortTerm = meter.getShortTermHistory();
        ASSERT_GE (gating.capacity(), capacity);
        ASSERT_GE (shortTerm.capacity(), capacity);
        ASSERT_GE (meter.getSortScratch().capacity(), capacity);

        // Equal capacity alone would not rule out a move, so the addresses are compared too.
        // Growing past the reserved space would put an allocation inside push.
        const double* gatingData = gating.data();
        const double* shortTermData = shortTerm.data();
        const double* scratchData = meter.getSortScratch().data();
        const auto gatingCapacity = gating.capacity();
        const auto shortTermCapacity = shortTerm.capacity();

        // Silence until both histories are full (the short-term one starts 29 sub-blocks later),
        // then a loud stretch that must be dropped rather than appended.
        pushSilence (meter, static_cast<long long> (capacity + 29) * block);
        ASSERT_EQ (gating.size(), capacity);
        ASSERT_EQ (shortTerm.size(), capacity);

        TestSignal loud (Carrier::white, { { -10.0, 10.0 } }, fs);
        pushSignal (meter, loud, 60 * block);

        EXPECT_EQ (gating.size(), capacity);
        EXPECT_EQ (shortTerm.size(), capacity);
        EXPECT_EQ (gating.capacity(), gatingCapacity);
        EXPECT_EQ (shortTerm.capacity(), shortTermCapacity);
        EXPECT_EQ (gating.data(), gatingData);
        EXPECT_EQ (shortTerm.data(), shortTermData);
        EXPECT_EQ (meter.getSortScratch().data(), scratchData);

        // Silence is stored as a power of exactly 0, so a single loud block that got in would show
        // up as the maximum.
        EXPECT_EQ (*std::max_element (gating.begin(), gating.end()), 0.0);
        EXPECT_NEAR (*std::max_element (shortTerm.begin(), shortTerm.end()), floorLufs, 1e-9);
        EXPECT_EQ (meter.integratedLufs(), -70.0);

        // The meter itself keeps measuring.
        EXPECT_GT (meter.shortTermLufs(), -20.0);
    }

    // Whole files are measured a run of pairs at a time: every reading, after every run, must
    // be the one pushing the pairs one at a time gives, whether a run ends short of a sub-block,
    // on its last pair, or crosses several. At 4 Hz no sub-block ever completes.
    TEST (LoudnessMeter, RunsMeasureExactlyAsPairAfterPair)
    {
        for (const auto fs : { 8000.0, 4.0 })
        {
            SCOPED_TRACE (fs);
            auto pairByPair = recordingMeter (fs), runs = recordingMeter (fs);
            // At 4 Hz the signal is still generated at 8 kHz; made at 4 Hz, its 7 s would be just
            // 28 pairs.
            TestSignal signal (Carrier::pink, { { -30.0, 2.0 }, { -12.0, 3.0 }, { -45.0, 2.0 } }, std::max (fs, 8000.0), 3);
            // The lengths add up to 4972, which is no multiple of 800, so the runs start at
            // shifting places within a sub-block. The run of 2500 completes at least three
            // sub-blocks by itself.
            const auto runLengths = { 1, 7, 799, 800, 801, 2500, 64 };
            std::vector<double> left, right;
            for (auto pushed = 0LL; pushed < signal.length();)
            {
                for (const auto length : runLengths)
                {
                    // Becomes 0 once the signal is used up partway through the list, so the last
                    // round also checks that an empty run changes nothing.
                    const auto n = (int) std::min<long long> (length, signal.length() - pushed);
                    left.resize ((size_t) n);
                    right.resize ((size_t) n);
                    for (int i = 0; i < n; ++i)
                    {
                        signal.next (left[(size_t) i], right[(size_t) i]);
                        pairByPair.push (left[(size_t) i], right[(size_t) i]);
                    }
                    runs.push (left.data(), right.data(), (size_t) n);
                    pushed += n;

                    ASSERT_EQ (runs.getRingFill(), pairByPair.getRingFill()) << "after " << pushed;
                    // Exact equality: a run has to add up its pairs in the same order as single
                    // pushes do, since another order could change the last bits.
                    ASSERT_EQ (runs.momentaryLufs(), pairByPair.momentaryLufs()) << "after " << pushed;
                    ASSERT_EQ (runs.shortTermLufs(), pairByPair.shortTermLufs()) << "after " << pushed;
                }
            }
            EXPECT_EQ (runs.getGatingBlockHistory(), pairByPair.getGatingBlockHistory());
            EXPECT_EQ (runs.getShortTermHistory(), pairByPair.getShortTermHistory());
            EXPECT_EQ (runs.integratedLufs(), pairByPair.integratedLufs());
            // At 8 kHz the 7 s give 70 sub-blocks and therefore 41 short-term values, enough to
            // show the histories were not compared empty.
            if (fs < 5.0)
                EXPECT_EQ (runs.getRingFill(), 0);
            else
                EXPECT_GT (runs.getShortTermHistory().size(), 30u);
        }
    }

    TEST (LoudnessMeter, PrepareStartsAfreshButKeepsRecordingAndScratch)
    {
        constexpr double fs = 8000.0;
        auto meter = recordingMeter (fs);
        // Given recognisable contents, so that clearing the scratch in prepare would be noticed
        // and not just a loss of its capacity.
        meter.getSortScratch().assign ({ 3.0, 1.0, 2.0 });

        // Stop mid sub-block with the filters ringing, so stale state would show.
        TestSignal first (Carrier::pink, { { -15.0, 10.0 } }, fs, 7);
        // 50 whole sub-blocks and 123 pairs of the next. A leftover pair count or partial sum
        // would move every later sub-block boundary or reading.
        pushSignal (meter, first, 5 * 8000 + 123);
        ASSERT_FALSE (meter.getGatingBlockHistory().empty());
        ASSERT_FALSE (meter.getShortTermHistory().empty());

        meter.prepare (fs);
        EXPECT_TRUE (meter.isRecording());
        EXPECT_TRUE (meter.getGatingBlockHistory().empty());
        EXPECT_TRUE (meter.getShortTermHistory().empty());
        EXPECT_GE (meter.getGatingBlockHistory().capacity(), LoudnessMeter::historyCapacity);
        EXPECT_GE (meter.getShortTermHistory().capacity(), LoudnessMeter::historyCapacity);
        EXPECT_EQ (meter.getSortScratch(), (std::vector<double> { 3.0, 1.0, 2.0 }));
        EXPECT_EQ (meter.getRingFill(), 0);
        EXPECT_NEAR (meter.momentaryLufs(), floorLufs, 1e-9);
        EXPECT_NEAR (meter.shortTermLufs(), floorLufs, 1e-9);

        // From here on it must behave exactly like a meter that never saw the first signal.
        auto fresh = recordingMeter (fs);
        // Two signals with the same seed give the same samples; one object could not serve both
        // meters, because reading from it uses it up.
        TestSignal a (Carrier::pink, { { -20.0, 4.0 } }, fs, 9);
        TestSignal b (Carrier::pink, { { -20.0, 4.0 } }, fs, 9);
        pushSignal (meter, a, a.length());
        pushSignal (fresh, b, b.length());

        // Compared for equality, not closeness: the tail of an old filter state could be too small
        // for a tolerance to catch.
        EXPECT_EQ (meter.momentaryLufs(), fresh.momentaryLufs());
        EXPECT_EQ (meter.shortTermLufs(), fresh.shortTermLufs());
        EXPECT_EQ (meter.getGatingBlockHistory(), fresh.getGatingBlockHistory());
        EXPECT_EQ (meter.getShortTermHistory(), fresh.getShortTermHistory());
    }

    TEST (LoudnessMeter, PrepareAtANewRateChangesTheBlockLength)
    {
        auto meter = recordingMeter (48000.0);
        meter.prepare (44100.0);
        EXPECT_EQ (meter.getBlockLength(), 4410);
        EXPECT_EQ (meter.getSampleRate(), 44100.0);

        TestSignal sine (Carrier::sine1k, { { -23.0, 4.0 } }, 44100.0);
        // 4 s are 40 sub-blocks: the ring stops at 30, and the short-term history gets 40 - 29 =
        // 11 values.
        pushSignal (meter, sine, sine.length());
        EXPECT_EQ (meter.getRingFill(), 30);
        EXPECT_EQ (meter.getShortTermHistory().size(), 40u - 29u);
        EXPECT_NEAR (meter.shortTermLufs(), -23.0, 0.1);
    }

    //==============================================================================
    /** The power whose loudness computes to exactly `lufs`, found by stepping ulps from the
        analytic value; 0 if the rounding never lands on it. */
    double powerAtExactly (double lufs)
    {
        // The inverse of -0.691 + 10 log10 (p); for -70 it is about 1.17e-7. Rounding can leave it
        // a few steps to either side, which the loops below correct.
        double p = std::pow (10.0, (lufs + 0.691) / 10.0);

        for (int i = 0; i < 4096 && LoudnessMeter::powerToLufs (p) < lufs; ++i)
            p = std::nextafter (p, std::numeric_limits<double>::infinity());

        // Does its work when the analytic value was too high, or when the loop above went one step
        // past the target.
        for (int i = 0; i < 4096 && LoudnessMeter::powerToLufs (p) > lufs; ++i)
            p = std::nextafter (p, 0.0);

        return std::equal_to<> {}(LoudnessMeter::powerToLufs (p), lufs) ? p : 0.0;
    }

    // Averages the powers and converts once, as gating does; averaging LUFS values would give
    // another result. The list must not be empty.
    double lufsOfMean (std::initializer_list<double> powers)
    {
        double sum = 0.0;

        for (const double p : powers)
            sum += p;

        return LoudnessMeter::powerToLufs (sum / static_cast<double> (powers.size()));
    }

    TEST (LoudnessMeterGating, TwoPassGatingOfBlockPowers)
    {
        const double atAbsoluteGate = powerAtExactly (-70.0);
        ASSERT_GT (atAbsoluteGate, 0.0);
        // A factor of 10^0.5 is 5 dB, so this block is at -65.
        const double fiveAbove = atAbsoluteGate * std::pow (10.0, 0.5);

        struct Case
        {
            const char* name;
            std::vector<double> powers;
            double expected;
        };

        // With powers 1 and 0.2 the mean is 0.6 and the relative gate a tenth of it, 0.06, so both
        // count. With 1, 0.01 and 1 the mean is 0.67 and the gate 0.067, so 0.01 is dropped. In
        // the row at exactly -70, counting the gate block would give about -66.8 instead of -65,
        // so the result shows that the absolute gate needs more than -70.
        const Case cases[] = {
            { "empty", {}, -70.0 },
            { "digital silence", { 0.0, 0.0, 0.0 }, -70.0 },
            { "all at or below -70", { atAbsoluteGate, 1e-9, 0.0, 1e-12 }, -70.0 },
            { "one block", { 1.0 }, LoudnessMeter::powerToLufs (1.0) },
            { "quiet blocks do not dilute", { 1.0, 1e-8, atAbsoluteGate }, LoudnessMeter::powerToLufs (1.0) },
            { "within 10 LU both count", { 1.0, 0.2 }, lufsOfMean ({ 1.0, 0.2 }) },
            { "more than 10 LU down dropped", { 1.0, 0.01, 1.0 }, LoudnessMeter::powerToLufs (1.0) },
            { "exactly -70 is gated out", { atAbsoluteGate, fiveAbove }, LoudnessMeter::powerToLufs (fiveAbove) },
            { "just above -70 counts", { atAbsoluteGate * 1.0001 }, LoudnessMeter::powerToLufs (atAbsoluteGate * 1.0001) },
        };

        for (const auto& c : cases)
            EXPECT_DOUBLE_EQ (LoudnessMeter::gatedLoudness (c.powers), c.expected) << c.name;
    }

    TEST (LoudnessMeterGating, BlockExactlyAtTheRelativeThresholdIsExcluded)
    {
        // With one block of power 1 and one of about 1/19, the quiet block sits 10 LU below the
        // mean of the two. Step through its neighbours for a value where the rounding agrees.
        const double loud = 1.0;
        // The quiet power p has to be a tenth of the mean (1 + p) / 2, which gives p = 1/19. The
        // search starts about 7600 representable values below that, so its 20000 steps cover both
        // sides.
        double probe = std::nextafter (loud / 19.0 * (1.0 - 1e-12), 0.0);
        bool found = false;

        for (int i = 0; i < 20000 && ! found; ++i)
        {
            probe = std::nextafter (probe, 1.0);
            // Raising the probe also raises the mean, but by much less, so the two sides meet near
            // 1/19. Equality in floating point is needed here, because the case under test is the
            // tie itself.
            found = std::equal_to<> {}(LoudnessMeter::powerToLufs (probe), lufsOfMean ({ loud, probe }) - 10.0);
        }

        ASSERT_TRUE (found);
        // A tie falls outside: just the loud block is left, at -0.691 LUFS.
        EXPECT_DOUBLE_EQ (LoudnessMeter::gatedLoudness ({ loud, probe }), LoudnessMeter::powerToLufs (loud));

        // A hair louder and it is counted.
        const double above = probe * (1.0 + 1e-9);
        // The mean of the two is about 0.526, or -3.48 LUFS, so the step across the gate changes
        // the result by nearly 2.8 dB.
        EXPECT_DOUBLE_EQ (LoudnessMeter::gatedLoudness ({ loud, above }), lufsOfMean ({ loud, above }));
    }

} // namespace
} // namespace cadenzor
