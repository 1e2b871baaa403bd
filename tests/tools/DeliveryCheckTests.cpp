#include "cadenzor/Commands.h"
#include "cadenzor/DeliveryCheck.h"
#include "cadenzor/DemoClip.h"
#include "cadenzor/LossyRoundTrip.h"
#include "support/RunCommand.h"
#include "support/Signals.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <sstream>

using namespace cadenzor::test;

namespace
{
const cadenzor::StreamingService& service (const char* id)
{
    for (const auto& s : cadenzor::streamingServices())
        if (juce::String (s.id) == id)
            return s;
    throw std::runtime_error ("no such service");
}

/** A square wave between -amplitude and +amplitude, the same on both channels: the harmonics a
    lossy codec drops leave its edges ringing past the flat tops. */
juce::AudioBuffer<float> square (double rate, double hz, double seconds, float amplitude)
{
    juce::AudioBuffer<float> buffer (2, (int) (rate * seconds));
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        const auto phase = std::fmod (i * hz / rate, 1.0);
        buffer.setSample (0, i, phase < 0.5 ? amplitude : -amplitude);
        buffer.setSample (1, i, phase < 0.5 ? amplitude : -amplitude);
    }
    return buffer;
}

/** A sine, faded in and out over 50 ms so its ends splash no energy across the spectrum. */
juce::AudioBuffer<float> tone (double rate, double hz, double seconds, double amplitude)
{
    const auto samples = sine (hz, rate, (size_t) (rate * seconds), amplitude);
    const auto n = (int) samples.size(), fade = (int) (0.05 * rate);
    juce::AudioBuffer<float> buffer (2, n);
    for (int i = 0; i < n; ++i)
    {
        const auto edge = std::min (1.0, std::min (i, n - 1 - i) / (double) fade);
        const auto v = (float) (samples[(size_t) i] * 0.5 * (1.0 - std::cos (pi * edge)));
        buffer.setSample (0, i, v);
        buffer.setSample (1, i, v);
    }
    return buffer;
}

/** The true peak after one codec's round trip, pushed in uneven pieces as a file reader would. */
double afterRoundTrip (const cadenzor::LossyCodec& codec, const juce::AudioBuffer<float>& audio, double rate)
{
    cadenzor::LossyRoundTrip trip (codec, rate, audio.getNumChannels());
    EXPECT_EQ (trip.unavailableReason(), "") << codec.name;
    for (int start = 0, piece = 700; start < audio.getNumSamples(); start += piece, piece = piece * 3 % 5000 + 1)
    {
        const auto n = std::min (piece, audio.getNumSamples() - start);
        const float* channels[] = { audio.getReadPointer (0, start), audio.getReadPointer (1, start) };
        trip.push (channels, n);
    }
    return trip.finish();
}
} // namespace

TEST (DeliveryCheck, EachServiceTurnsLoudSongsDownAndQuietOnesUpOnlyAsItsRuleAllows)
{
    struct Case
    {
        const char* service;
        double integratedLufs, truePeakDbtp, gainDb;
    };
    const Case cases[] = {
        // Loud songs come down to the service's level, whatever their peaks.
        { "spotify", -8.0, -1.0, -6.0 },
        { "appleMusic", -8.0, 0.5, -8.0 },
        { "youtube", -9.4, -0.5, -4.6 },
        { "tidal", -14.0, -1.0, 0.0 },
        { "deezer", -10.0, -1.0, -5.0 },
        // Spotify's own example: -20 LUFS peaking at -5 is lifted only to -16, keeping 1 dB of
        // headroom; with room to spare a song reaches the level; a song already at -1 stays.
        { "spotify", -20.0, -5.0, 4.0 },
        { "spotify", -17.0, -10.0, 3.0 },
        { "spotify", -18.0, -0.5, 0.0 },
        // Apple Music and Deezer lift a quiet song until it would clip.
        { "appleMusic", -20.0, -2.0, 2.0 },
        { "appleMusic", -20.0, -9.0, 4.0 },
        { "deezer", -18.0, -6.0, 3.0 },
        // YouTube, TIDAL and Amazon Music never turn a song up.
        { "youtube", -20.0, -10.0, 0.0 },
        { "tidal", -20.0, -10.0, 0.0 },
        { "amazonMusic", -20.0, -10.0, 0.0 },
        // Silence has no loudness to normalise.
        { "spotify", -70.0, -240.0, 0.0 },
        { "appleMusic", -70.0, -240.0, 0.0 },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (cadenzor::normalisationGainDb (service (c.service), c.integratedLufs, c.truePeakDbtp), c.gainDb, 1e-9)
            << c.service << " at " << c.integratedLufs << " LUFS, " << c.truePeakDbtp << " dBTP";
}

TEST (DeliveryCheck, SuggestsTheCeilingLoweredByWhatTheEncodeAddsAndTheMargin)
{
    struct Case
    {
        double fileDbtp, encodedDbtp;
        bool lossy;
        double ceilingDbtp;
    };
    const Case cases[] = {
        { -1.0, 0.5, true, -2.7 },   // adds 1.5 dB: the limit less 1.5 less the margin
        { -0.5, -0.6, true, -1.2 },  // adds nothing: the limit less the margin
        { -1.0, -0.43, true, -1.8 }, // -1.77, rounded down so the suggestion holds
        { 0.7, 0.7, false, -1.0 },   // the file itself: the limit
    };
    for (const auto& c : cases)
        EXPECT_NEAR (cadenzor::ceilingAvoiding (c.fileDbtp, c.encodedDbtp, c.lossy), c.ceilingDbtp, 1e-9)
            << c.fileDbtp << " -> " << c.encodedDbtp;
}

TEST (LossyRoundTrip, AFullScaleSquareOvershootsAfterEncodingAndAQuietSineKeepsItsPeak)
{
    for (const auto rate : { 48000.0, 44100.0 })
        for (const auto& codec : cadenzor::streamingCodecs())
        {
            SCOPED_TRACE (testing::Message() << codec.name << " at " << rate << " Hz");
            // Its flat tops sit at full scale; what the codec leaves of its edges rings above.
            const auto squarePeak = afterRoundTrip (codec, square (rate, 441.0, 3.0, 1.0f), rate);
            EXPECT_GT (squarePeak, 0.5);
            EXPECT_LT (squarePeak, 10.0); // a ringing edge, not noise
            // A pure tone comes back as it went in, to a fraction of a dB.
            EXPECT_NEAR (afterRoundTrip (codec, tone (rate, 997.0, 3.0, 0.1), rate), -20.0, 0.3);
        }
}

TEST (LossyRoundTrip, SaysWhyWhenTheEncoderIsMissingOrDoesNotTakeItsOptionsAndMeasuresNothing)
{
    struct Case
    {
        cadenzor::LossyCodec codec;
        const char* reason;
    };
    for (const auto& c : { Case { { "Nothing", "nothing", "no-such-encoder", 128000, "" }, "no-such-encoder" },
                           Case { { "AAC", "aac", "aac", 256000, "aac_pns=0:no_such_option=1" }, "does not take the options" } })
    {
        cadenzor::LossyRoundTrip trip (c.codec, 48000.0, 2);
        EXPECT_TRUE (trip.unavailableReason().contains (c.reason)) << trip.unavailableReason();
        const auto audio = tone (48000.0, 997.0, 0.5, 0.5);
        trip.push (audio.getArrayOfReadPointers(), audio.getNumSamples());
        EXPECT_EQ (trip.finish(), -240.0);
    }
}

namespace
{
using cadenzor::test::Result;
using cadenzor::test::run;

class CheckCommand : public ::testing::Test
{
protected:
    void SetUp() override { folder.createDirectory(); }
    void TearDown() override { folder.deleteRecursively(); }

    juce::String write (const char* name, const juce::AudioBuffer<float>& buffer, double rate = 48000.0) const
    {
        const auto f = folder.getChildFile (name);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (f.createOutputStream().release(), rate, (unsigned) buffer.getNumChannels(), 24, {}, 0));
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        return f.getFullPathName();
    }

    juce::File folder = uniqueTempFolder ("cadenzor-check");
};

const juce::var* findById (const juce::var& list, const char* id)
{
    for (const auto& item : *list.getArray())
        if (item["id"].toString() == id)
            return &item;
    return nullptr;
}
} // namespace

TEST_F (CheckCommand, AQuietToneIsWithinTheLimitsAndTurnedUpWhereServicesDoSo)
{
    const auto song = write ("quiet.wav", tone (48000.0, 997.0, 8.0, 0.1));
    const auto table = run ({ "check", song });
    EXPECT_EQ (table.code, 0) << table.err;
    EXPECT_NE (table.out.find ("all within -1.0 dBTP"), std::string::npos) << table.out;
    EXPECT_EQ (table.out.find ("OVER"), std::string::npos) << table.out;

    const auto r = run ({ "check", song, "--json" });
    ASSERT_EQ (r.code, 0) << r.err;
    const auto json = juce::JSON::parse (juce::String (r.out));
    EXPECT_FALSE ((bool) json["flagged"]);
    EXPECT_TRUE (json["suggestedCeilingDbtp"].isVoid());
    // A 997 Hz tone peaking at -20 dBFS on both channels reads -20 LUFS.
    EXPECT_NEAR ((double) json["integratedLufs"], -20.0, 0.1);
    EXPECT_NEAR ((double) json["truePeakDbtp"], -20.0, 0.05);

    // Spotify lifts it to its level (the peak stays below -1 dBTP), Apple Music to its lower
    // one; YouTube leaves it where it is.
    struct Expected
    {
        const char* id;
        double gainDb, playbackLufs;
    };
    for (const auto& e : { Expected { "spotify", 6.0, -14.0 }, Expected { "appleMusic", 4.0, -16.0 }, Expected { "youtube", 0.0, -20.0 } })
    {
        const auto* s = findById (json["services"], e.id);
        ASSERT_NE (s, nullptr) << e.id;
        EXPECT_NEAR ((double) (*s)["gainDb"], e.gainDb, 0.1) << e.id;
        EXPECT_NEAR ((double) (*s)["playbackLufs"], e.playbackLufs, 0.1) << e.id;
    }

    const auto* encodings = json["encodings"].getArray();
    ASSERT_NE (encodings, nullptr);
    ASSERT_EQ (encodings->size(), 4);
    for (const auto& e : *encodings)
    {
        ASSERT_TRUE ((bool) e["checked"]) << e["id"].toString() << ": " << e["unavailable"].toString();
        EXPECT_FALSE ((bool) e["flagged"]) << e["id"].toString();
        EXPECT_NEAR ((double) e["truePeakDbtp"], -20.0, 0.3) << e["id"].toString();
    }
}

TEST_F (CheckCommand, AFullScaleSquareIsFlaggedWithACeilingThatWouldAvoidIt)
{
    const auto song = write ("hot.wav", square (48000.0, 441.0, 8.0, 0.999f));
    const auto table = run ({ "check", song });
    EXPECT_EQ (table.code, 1) << table.err;
    EXPECT_NE (table.out.find ("OVER by"), std::string::npos) << table.out;
    EXPECT_NE (table.out.find ("flagged: master with a true-peak ceiling of"), std::string::npos) << table.out;

    const auto r = run ({ "check", song, "--json" });
    ASSERT_EQ (r.code, 1) << r.err;
    const auto json = juce::JSON::parse (juce::String (r.out));
    EXPECT_TRUE ((bool) json["flagged"]);
    const auto fileDbtp = (double) json["truePeakDbtp"];
    auto lowest = 0.0;
    for (const auto& e : *json["encodings"].getArray())
    {
        SCOPED_TRACE (e["id"].toString());
        ASSERT_TRUE ((bool) e["flagged"]);
        const auto ceiling = (double) e["ceilingDbtp"];
        // The suggestion takes off what the encode added to the file's peak, and a margin.
        const auto added = std::max (0.0, (double) e["truePeakDbtp"] - fileDbtp);
        EXPECT_LE (ceiling, -1.0 - added + 1e-9);
        EXPECT_GE (ceiling, -1.0 - added - cadenzor::ceilingMarginDb - 0.1 - 1e-9);
        lowest = std::min (lowest, ceiling);
    }
    EXPECT_DOUBLE_EQ ((double) json["suggestedCeilingDbtp"], lowest);
}

TEST_F (CheckCommand, AFileThatCannotBeCheckedIsAnErrorOfItsOwnStatus)
{
    const auto missing = folder.getChildFile ("missing.wav").getFullPathName();
    const auto notAudio = folder.getChildFile ("notes.wav");
    notAudio.replaceWithText ("not audio");
    struct Case
    {
        juce::StringArray args;
        const char* message;
    };
    for (const auto& c : { Case { { "check", missing }, "no such file" },
                           Case { { "check", notAudio.getFullPathName() }, "cannot read" },
                           Case { { "check" }, "check needs one audio file" },
                           Case { { "check", missing, missing }, "check needs one audio file" },
                           Case { { "check", missing, "--loud" }, "unknown option for check" } })
    {
        const auto r = run (c.args);
        EXPECT_EQ (r.code, 2) << c.args.joinIntoString (" ");
        EXPECT_NE (r.err.find (c.message), std::string::npos) << r.err;
        EXPECT_TRUE (r.out.empty());
    }
}

TEST_F (CheckCommand, AMastersReportCarriesTheCheckOfTheMasterItWrote)
{
    const auto clip = cadenzor::makeDemoClip (48000.0, 32.0);
    juce::AudioBuffer<float> input (2, (int) clip.left.size());
    input.copyFrom (0, 0, clip.left.data(), input.getNumSamples());
    input.copyFrom (1, 0, clip.right.data(), input.getNumSamples());
    const auto song = write ("song.wav", input);
    const auto master = folder.getChildFile ("master.wav").getFullPathName();
    const auto report = folder.getChildFile ("report.json");

    const auto mastered = run ({ "master", song, master, "--report", report.getFullPathName() });
    ASSERT_EQ (mastered.code, 0) << mastered.err;
    const auto checked = run ({ "check", master, "--json" });
    ASSERT_NE (checked.code, 2) << checked.err;

    const auto section = juce::JSON::parse (report)["delivery"];
    ASSERT_TRUE (section.isObject());
    EXPECT_EQ (juce::JSON::toString (section), juce::JSON::toString (juce::JSON::parse (juce::String (checked.out))));
    EXPECT_EQ ((bool) section["flagged"], checked.code == 1);

    // Asked to leave the check out, the same master's report has everything else and no section.
    const auto without = folder.getChildFile ("without.json");
    const auto remastered = run ({ "master", song, folder.getChildFile ("again.wav").getFullPathName(), "--report", without.getFullPathName(), "--no-delivery-check" });
    ASSERT_EQ (remastered.code, 0) << remastered.err;
    const auto lean = juce::JSON::parse (without);
    EXPECT_FALSE (lean.hasProperty ("delivery"));
    EXPECT_EQ (juce::JSON::toString (lean["after"]), juce::JSON::toString (juce::JSON::parse (report)["after"]));
}
