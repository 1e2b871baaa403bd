#include "cadenzor/AlbumMaster.h"
#include "cadenzor/Commands.h"
#include "cadenzor/DemoClip.h"
#include "cadenzor/FileAnalysis.h"
#include "cadenzor/ReferenceMaster.h"
#include "dsp/Tuning.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <sstream>

using namespace cadenzor::test;

namespace
{
constexpr double rate = 48000.0;

/** The synthesised dance loop, scaled so its loud part reads `loudPartLufs`. */
juce::AudioBuffer<float> song (double seconds, double loudPartLufs)
{
    const auto clip = cadenzor::makeDemoClip (rate, seconds);
    juce::AudioBuffer<float> buffer (2, (int) clip.left.size());
    buffer.copyFrom (0, 0, clip.left.data(), buffer.getNumSamples());
    buffer.copyFrom (1, 0, clip.right.data(), buffer.getNumSamples());
    const auto measured = cadenzor::analyseAudio (buffer, rate).loudPartLufs;
    buffer.applyGain ((float) std::pow (10.0, (loudPartLufs - measured) / 20.0));
    return buffer;
}
} // namespace

// The loudest song goes on the target and the others keep their distance to it, down to the
// floor under it; a song that could not be measured gets no target and moves nobody.
TEST (PlanAlbum, KeepsEachSongsDistanceToTheLoudestDownToTheFloor)
{
    struct Case
    {
        const char* name;
        std::vector<std::optional<double>> loudParts;
        std::vector<std::optional<double>> expected;
    };
    const auto none = std::optional<double>();
    const Case cases[] = {
        { "one song", { -12.0 }, { -9.4 } },
        { "a single and a ballad", { -8.0, -13.0 }, { -9.4, -14.4 } },
        { "the loudest anywhere", { -18.0, -11.0, -14.5 }, { -16.4, -9.4, -12.9 } },
        { "an interlude under the floor", { -9.0, -30.0, -17.0 }, { -9.4, -17.4, -17.4 } },
        { "an unreadable song", { none, -10.0, -12.0 }, { none, -9.4, -11.4 } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::vector<cadenzor::BandLevels> spectra (c.loudParts.size());
        const auto plan = cadenzor::planAlbum (c.loudParts, spectra, -9.4, 1.0);
        ASSERT_EQ (plan.targetsLufs.size(), c.expected.size());
        for (size_t i = 0; i < c.expected.size(); ++i)
        {
            ASSERT_EQ (plan.targetsLufs[i].has_value(), c.expected[i].has_value()) << "song " << i;
            if (c.expected[i])
            {
                EXPECT_NEAR (*plan.targetsLufs[i], *c.expected[i], 1e-9) << "song " << i;
            }
        }
    }
}

// One tone for all: the fit on the songs together lies between the fits of each alone, and for
// songs alike it is the fit of any one of them.
TEST (PlanAlbum, FitsOneToneOnAllSongsTogether)
{
    cadenzor::BandLevels dark {}, bright {};
    for (size_t k = 0; k < dark.size(); ++k)
    {
        // Either side of the shape the fit aims for, as the tap hears them.
        const auto shape = cadenzor::tuning::fitTargetSpectrum[k] - cadenzor::tuning::signatureCurve[k];
        dark[k] = shape - 0.2 * ((double) k - 15.0);
        bright[k] = shape + 0.2 * ((double) k - 15.0);
    }
    const auto darkAlone = cadenzor::fitToneForAll ({ dark }, 1.0);
    const auto brightAlone = cadenzor::fitToneForAll ({ bright }, 1.0);
    const auto both = cadenzor::planAlbum ({ -10.0, -10.0 }, { dark, bright }, -9.4, 1.0).tone;
    EXPECT_GT (darkAlone.highDb, brightAlone.highDb);
    ASSERT_LT (darkAlone.highDb, cadenzor::FittedTone::shelfLimitDb) << "fits inside the limits, where a mean can show";
    ASSERT_GT (brightAlone.highDb, -cadenzor::FittedTone::shelfLimitDb);
    EXPECT_LT (both.highDb, darkAlone.highDb);
    EXPECT_GT (both.highDb, brightAlone.highDb);

    const auto twins = cadenzor::planAlbum ({ -10.0, -16.0 }, { dark, dark }, -9.4, 1.0).tone;
    EXPECT_NEAR (twins.lowDb, darkAlone.lowDb, 1e-9);
    EXPECT_NEAR (twins.highDb, darkAlone.highDb, 1e-9);
    EXPECT_NEAR (twins.tiltDb, darkAlone.tiltDb, 1e-9);
}

// An album of a loud song, one 5 LU quieter, one far too quiet and one too short to master:
// the loud one lands on the target, the quieter keeps its 5 LU, the quietest stops at the
// floor, every master has the same tone, and the failure is reported without moving the rest.
TEST (AlbumCommand, KeepsTheSongsDistancesAndCarriesOnPastAFailure)
{
    auto folder = uniqueTempFolder ("cadenzor-album");
    folder.createDirectory();
    const auto write = [&] (const char* name, const juce::AudioBuffer<float>& audio)
    {
        juce::WavAudioFormat wav;
        const auto f = folder.getChildFile (name);
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (f.createOutputStream().release(), rate, 2, 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    };
    write ("single.wav", song (40.0, -8.0));
    write ("ballad.wav", song (40.0, -13.0));
    write ("interlude.wav", song (40.0, -30.0));
    write ("jingle.wav", song (10.0, -8.0));
    const auto out = folder.getChildFile ("album");
    ASSERT_TRUE (out.createDirectory());
    const auto path = [&] (const char* name)
    { return folder.getChildFile (name).getFullPathName(); };

    std::ostringstream printed, errors;
    const auto code = cadenzor::runCommand ({ "master", "--album", path ("ballad.wav"), path ("jingle.wav"), path ("single.wav"), path ("interlude.wav"),
                                              out.getFullPathName(), "--target", "streaming", "--match", "100", "--jobs", "2", "--report",
                                              path ("album.json") },
                                            printed, errors);
    const auto text = printed.str();
    EXPECT_EQ (code, 1) << text << errors.str();
    EXPECT_NE (text.find ("failed   jingle.wav: 'jingle.wav' is too short"), std::string::npos) << text;
    EXPECT_NE (text.find ("3 of 4 mastered"), std::string::npos) << text;
    for (const auto* name : { "mastered ballad.wav", "mastered single.wav", "mastered interlude.wav" })
        EXPECT_NE (text.find (name), std::string::npos) << text;

    const auto measured = [&] (const char* name)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (out.getChildFile (name)));
        juce::AudioBuffer<float> audio (2, reader != nullptr ? (int) reader->lengthInSamples : 0);
        if (reader != nullptr)
            reader->read (&audio, 0, audio.getNumSamples(), 0, true, true);
        return cadenzor::analyseAudio (audio, rate);
    };
    const auto single = measured ("single.wav"), ballad = measured ("ballad.wav"), interlude = measured ("interlude.wav");
    EXPECT_NEAR (single.loudPartLufs, -14.0, 0.3);
    EXPECT_NEAR (ballad.loudPartLufs - single.loudPartLufs, -5.0, 0.5);
    EXPECT_NEAR (interlude.loudPartLufs - single.loudPartLufs, -cadenzor::AlbumPlan::largestDistanceBelowLoudestLu, 0.5);
    for (const auto* peak : { &single.maxTruePeakDb, &ballad.maxTruePeakDb, &interlude.maxTruePeakDb })
        EXPECT_LE (*peak, 0.0);
    EXPECT_FALSE (out.getChildFile ("jingle.wav").exists());

    const auto report = juce::JSON::parse (folder.getChildFile ("album.json"));
    EXPECT_EQ (report["kind"].toString(), "album");
    EXPECT_NEAR ((double) report["loudestBeforeLufs"], -8.0, 0.05);
    const auto* songs = report["songs"].getArray();
    ASSERT_NE (songs, nullptr);
    ASSERT_EQ (songs->size(), 4);
    const auto tone = report["tone"];
    for (const auto& s : *songs)
    {
        SCOPED_TRACE (s["input"].toString());
        if (! (bool) s["mastered"])
        {
            EXPECT_TRUE (s["error"].toString().contains ("too short"));
            continue;
        }
        for (const auto* key : { "lowDb", "highDb", "tiltDb" })
            EXPECT_DOUBLE_EQ ((double) s["tone"][key], (double) tone[key]) << key;
        EXPECT_NEAR ((double) s["loudPartAfterLufs"] - (double) s["targetLufs"], 0.0, 0.3);
    }
    EXPECT_NEAR ((double) (*songs)[0]["offsetBeforeLu"], -5.0, 0.05);
    EXPECT_NEAR ((double) (*songs)[0]["offsetAfterLu"], -5.0, 0.5);
    folder.deleteRecursively();
}
