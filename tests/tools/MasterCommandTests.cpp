#include "cadenzor/AudioFiles.h"
#include "cadenzor/Commands.h"
#include "cadenzor/DemoClip.h"
#include "cadenzor/FileAnalysis.h"
#include "cadenzor/MasteringLoop.h"
#include "cadenzor/OfflineMaster.h"
#include "processor/ButtonSettings.h"
#include "processor/CadenzorProcessor.h"
#include "support/RunCommand.h"
#include "support/TempFolder.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <optional>
#include <sstream>

using namespace cadenzor::test;

namespace
{
constexpr double rate = 48000.0;

using cadenzor::test::Result;
using cadenzor::test::run;

/** The synthesised dance loop, scaled so its loudest 3 s read `loudestLufs`. */
juce::AudioBuffer<float> song (double seconds, double loudestLufs)
{
    const auto clip = cadenzor::makeDemoClip (rate, seconds);
    juce::AudioBuffer<float> buffer (2, (int) clip.left.size());
    buffer.copyFrom (0, 0, clip.left.data(), buffer.getNumSamples());
    buffer.copyFrom (1, 0, clip.right.data(), buffer.getNumSamples());
    const auto measured = cadenzor::analyseAudio (buffer, rate).maxShortTermLufs;
    buffer.applyGain ((float) std::pow (10.0, (loudestLufs - measured) / 20.0));
    return buffer;
}

class MasterCommand : public ::testing::Test
{
protected:
    void SetUp() override { folder.createDirectory(); }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File file (const char* name) const { return folder.getChildFile (name); }
    juce::String path (const char* name) const { return file (name).getFullPathName(); }

    void writeWav (const juce::File& f, const juce::AudioBuffer<float>& buffer) const
    {
        f.deleteFile(); // an output stream appends to an existing file
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (f.createOutputStream().release(), rate, (unsigned) buffer.getNumChannels(), 32, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }

    juce::AudioBuffer<float> read (const juce::File& f) const
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (f));
        if (reader == nullptr)
            return {};
        juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
        return buffer;
    }

    juce::var report (const char* name) const { return juce::JSON::parse (file (name)); }

    juce::File folder = uniqueTempFolder ("cadenzor-master");
};
} // namespace

// Whatever the song's own level, the loudest stretch of the master lands on the chosen target,
// and nothing goes over the chosen ceiling.
TEST_F (MasterCommand, LandsTheLoudPartsOnTheTargetUnderTheCeiling)
{
    struct Case
    {
        const char* target;
        const char* ceiling;
        double inputLufs;
        double expectedLufs;
    };
    const Case cases[] = {
        { "signature", "exact", -20.0, -9.4 },
        { "signature", "safe", -6.0, -9.4 },
        { "club", "exact", -16.0, -8.0 },
        { "streaming", "safe", -24.0, -14.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.target << " " << c.ceiling << " from " << c.inputLufs << " LUFS");
        const auto input = song (40.0, c.inputLufs);
        writeWav (file ("in.wav"), input);

        const auto r = run ({ "master", path ("in.wav"), path ("out.wav"), "--target", c.target, "--ceiling", c.ceiling, "--report", path ("report.json") });
        ASSERT_EQ (r.code, 0) << r.err;
        const auto output = read (file ("out.wav"));
        ASSERT_EQ (output.getNumSamples(), input.getNumSamples());
        const auto json = report ("report.json");

        const auto measured = cadenzor::analyseAudio (output, rate);
        // The master is measured and its gain corrected until the loud part sits on the target.
        EXPECT_NEAR (measured.loudPartLufs, c.expectedLufs, 0.3);
        EXPECT_NEAR ((double) json["after"]["loudPartLufs"], measured.loudPartLufs, 0.01);
        EXPECT_NEAR ((double) json["targetLufs"], c.expectedLufs, 1e-9);
        EXPECT_NE (r.out.find ("loud part (95th pct)"), std::string::npos);
        if (juce::String (c.ceiling) == "safe")
            EXPECT_LE (measured.maxTruePeakDb, -1.0 + 0.05);
        else
            EXPECT_LE (20.0 * std::log10 (output.getMagnitude (0, output.getNumSamples())), -0.5 + 1e-3);

        EXPECT_NEAR ((double) json["after"]["maxShortTermLufs"], measured.maxShortTermLufs, 0.05);
        EXPECT_NEAR ((double) json["before"]["maxShortTermLufs"], c.inputLufs, 0.05);
        const auto fitted = (double) json["fittedGainDb"];
        EXPECT_NEAR (fitted, juce::jlimit (-12.0, 30.0, -9.4 - c.inputLufs), 1.5);
        EXPECT_NE (r.out.find ("fitted gain"), std::string::npos);
        EXPECT_NE (r.out.find ("guard events"), std::string::npos);

        // Every pass was written beside the output; only the chosen one is left.
        juce::StringArray names;
        for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
            names.add (f.getFileName());
        names.sort (false);
        EXPECT_EQ (names.joinIntoString (" "), "in.wav out.wav report.json");
    }
}

TEST_F (MasterCommand, SongsItCannotListenToFailClearlyAndWriteNothing)
{
    auto mostlySilent = song (40.0, -14.0);
    mostlySilent.clear (10 * (int) rate, 30 * (int) rate);

    struct Case
    {
        const char* name;
        juce::AudioBuffer<float> audio;
        const char* message;
    };
    const Case cases[] = {
        { "short", song (12.0, -14.0), "too short to listen to" },
        { "silent", juce::AudioBuffer<float> (2, 40 * (int) rate), "is silent" },
        { "mostly silent", mostlySilent, "has only 10.0 s above -60 dBFS" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto audio = c.audio;
        if (juce::String (c.name) == "silent")
            audio.clear();
        writeWav (file ("in.wav"), audio);

        const auto r = run ({ "master", path ("in.wav"), path ("out.wav"), "--report", path ("report.json") });
        EXPECT_EQ (r.code, 1);
        EXPECT_NE (r.err.find ("cadenzor: error:"), std::string::npos) << r.err;
        EXPECT_NE (r.err.find (c.message), std::string::npos) << r.err;
        EXPECT_FALSE (file ("out.wav").exists());
        EXPECT_FALSE (file ("report.json").exists());
    }

    for (const auto& args : { juce::StringArray { "master", path ("missing.wav"), path ("out.wav") },
                              juce::StringArray { "master", path ("in.wav"), path ("out.mp3") },
                              juce::StringArray { "master", path ("in.wav"), path ("out.wav"), "--target", "loud" },
                              juce::StringArray { "master", path ("in.wav"), path ("out.wav"), "--amount", "120" },
                              juce::StringArray { "master", path ("in.wav"), path ("out.wav"), "--listen-from", "-3" },
                              juce::StringArray { "master", path ("in.wav") } })
    {
        const auto r = run (args);
        EXPECT_EQ (r.code, 1) << args.joinIntoString (" ");
        EXPECT_FALSE (file ("out.wav").exists());
        EXPECT_FALSE (file ("out.mp3").exists());
    }
}

// The pass starts just before the loud part, unless told where to listen; a louder chorus
// after a quiet listening stretch makes the guard ease the gain.
TEST_F (MasterCommand, ListensBeforeTheDropAndGuardsAgainstALouderPart)
{
    auto input = song (70.0, -14.0);
    input.applyGain (0, 40 * (int) rate, 0.25f); // a quieter first 40 s, then the drop

    EXPECT_NEAR (cadenzor::OfflineMaster::findListenStart (cadenzor::analyseAudio (input, rate).timeline.shortTermLufs, input.getNumSamples(), rate), 39.0, 1.0);
    writeWav (file ("in.wav"), input);

    auto r = run ({ "master", path ("in.wav"), path ("auto.wav"), "--report", path ("auto.json") });
    ASSERT_EQ (r.code, 0) << r.err;
    auto json = report ("auto.json");
    EXPECT_NEAR ((double) json["listenFromSeconds"], 39.0, 1.0);
    EXPECT_EQ ((int) json["guardEvents"], 0);

    r = run ({ "master", path ("in.wav"), path ("early.wav"), "--listen-from", "0", "--match", "50", "--amount", "80", "--report", path ("early.json") });
    ASSERT_EQ (r.code, 0) << r.err;
    json = report ("early.json");
    EXPECT_DOUBLE_EQ ((double) json["listenFromSeconds"], 0.0);
    EXPECT_GE ((int) json["guardEvents"], 1);
    // Each event is placed in the song: after the drop, once the louder part has held for 3 s.
    const auto* times = json["guardEventSeconds"].getArray();
    ASSERT_NE (times, nullptr);
    ASSERT_EQ (times->size(), (int) json["guardEvents"]);
    for (const auto& t : *times)
        EXPECT_TRUE ((double) t > 43.0 && (double) t < 50.0) << (double) t;
    const auto setGain = (double) json["fittedGainDb"] + (double) json["gainCorrectionDb"];
    EXPECT_NEAR ((double) json["finalGainDb"], setGain - 12.0, 1.0) << "eased by the chorus's excess";
    EXPECT_NEAR ((double) json["parameters"]["match"], 50.0, 1e-3);
    EXPECT_NEAR ((double) json["parameters"]["amount"], 80.0, 1e-3);
    EXPECT_NE (r.out.find ("eased to"), std::string::npos);
}

// Several songs into a folder, two at a time: each master is exactly what mastering that song on
// its own makes, and a song that cannot be mastered is named and leaves the others be.
TEST_F (MasterCommand, MastersSeveralSongsIntoAFolderAndCarriesOnPastAFailure)
{
    const auto quiet = song (40.0, -22.0), loud = song (40.0, -7.0);
    writeWav (file ("quiet.wav"), quiet);
    writeWav (file ("loud.wav"), loud);
    writeWav (file ("short.wav"), song (10.0, -12.0));
    const auto outFolder = file ("masters");
    ASSERT_TRUE (outFolder.createDirectory());
    // Its master would go over the song itself.
    const auto inside = outFolder.getChildFile ("inside.wav");
    writeWav (inside, loud);
    juce::MemoryBlock insideBefore;
    ASSERT_TRUE (inside.loadFileAsData (insideBefore));

    const auto batch = run ({ "master", path ("quiet.wav"), path ("short.wav"), path ("loud.wav"), inside.getFullPathName(),
                              outFolder.getFullPathName(), "--jobs", "2", "--target", "streaming" });
    EXPECT_EQ (batch.code, 1) << batch.out;
    EXPECT_NE (batch.out.find ("failed   short.wav: 'short.wav' is too short"), std::string::npos) << batch.out;
    EXPECT_NE (batch.out.find ("failed   inside.wav"), std::string::npos) << batch.out;
    EXPECT_NE (batch.out.find ("2 of 4 mastered"), std::string::npos) << batch.out;
    EXPECT_FALSE (outFolder.getChildFile ("short.wav").exists());
    juce::MemoryBlock insideAfter;
    ASSERT_TRUE (inside.loadFileAsData (insideAfter));
    EXPECT_TRUE (insideAfter == insideBefore);

    for (const auto* name : { "quiet.wav", "loud.wav" })
    {
        SCOPED_TRACE (name);
        const auto alone = run ({ "master", path (name), path ("alone.wav"), "--target", "streaming" });
        ASSERT_EQ (alone.code, 0) << alone.err;
        const auto expected = read (file ("alone.wav"));
        const auto batched = read (outFolder.getChildFile (name));
        ASSERT_EQ (batched.getNumSamples(), expected.getNumSamples());
        ASSERT_GT (expected.getMagnitude (0, expected.getNumSamples()), 0.1f);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < expected.getNumSamples(); ++i)
                ASSERT_EQ (batched.getSample (ch, i), expected.getSample (ch, i)) << "channel " << ch << " sample " << i;
    }
}

TEST_F (MasterCommand, SeveralSongsNeedAFolderThatExists)
{
    writeWav (file ("a.wav"), song (40.0, -12.0));
    const auto r = run ({ "master", path ("a.wav"), path ("a.wav"), path ("missing-folder") });
    EXPECT_EQ (r.code, 1);
    EXPECT_NE (r.err.find ("output folder that exists"), std::string::npos) << r.err;
    EXPECT_FALSE (file ("missing-folder").exists());
}

TEST_F (MasterCommand, ABatchWritesTheFormatAskedFor)
{
    writeWav (file ("song.wav"), song (40.0, -12.0));
    const auto outFolder = file ("masters");
    ASSERT_TRUE (outFolder.createDirectory());
    const auto r = run ({ "master", path ("song.wav"), outFolder.getFullPathName(), "--format", "flac", "--single-pass" });
    ASSERT_EQ (r.code, 0) << r.out;
    juce::FlacAudioFormat flac;
    std::unique_ptr<juce::AudioFormatReader> reader (flac.createReaderFor (outFolder.getChildFile ("song.flac").createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    EXPECT_EQ (r.out.find ("failed"), std::string::npos) << r.out;
    EXPECT_FALSE (outFolder.getChildFile ("song.wav").exists());
}

// A compressed song is decoded once, into a scratch file, and measured as it is decoded: its
// master and its "before" figures must be exactly those of the same samples in a WAV file.
TEST_F (MasterCommand, ACompressedSongMastersExactlyAsTheSameSamplesInAWav)
{
    const auto input = song (40.0, -16.0);
    for (const auto* name : { "song.wav", "song.flac" })
    {
        file (name).deleteFile();
        std::unique_ptr<juce::AudioFormat> format;
        if (juce::String (name).endsWith ("flac"))
            format = std::make_unique<juce::FlacAudioFormat>();
        else
            format = std::make_unique<juce::WavAudioFormat>();
        std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (file (name).createOutputStream().release(), rate, 2, 24, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (input, 0, input.getNumSamples());
    }

    const auto fromWav = run ({ "master", path ("song.wav"), path ("fromWav.wav"), "--single-pass", "--report", path ("fromWav.json") });
    const auto fromFlac = run ({ "master", path ("song.flac"), path ("fromFlac.wav"), "--single-pass", "--report", path ("fromFlac.json") });
    ASSERT_EQ (fromWav.code, 0) << fromWav.err;
    ASSERT_EQ (fromFlac.code, 0) << fromFlac.err;

    const auto wavBefore = report ("fromWav.json")["before"], flacBefore = report ("fromFlac.json")["before"];
    for (const auto* key : { "integratedLufs", "loudPartLufs", "maxShortTermLufs", "maxTruePeakDbtp" })
        EXPECT_EQ ((double) flacBefore[key], (double) wavBefore[key]) << key;
    EXPECT_NEAR ((double) wavBefore["loudPartLufs"], -16.0, 1.0);

    juce::MemoryBlock a, b;
    ASSERT_TRUE (file ("fromWav.wav").loadFileAsData (a));
    ASSERT_TRUE (file ("fromFlac.wav").loadFileAsData (b));
    EXPECT_GT (a.getSize(), (size_t) input.getNumSamples() * 2 * 3);
    EXPECT_TRUE (a == b);
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFiles), 6) << "no scratch file left behind";
}

// In a long song, corrections are tried on the stretch the pass listens to before the whole song
// is mastered, and every try and pass carries on from one listen. Whatever those tries predict,
// the master is one ordinary pass: exactly what a fresh processor makes after listening itself,
// with the gain knob turned by the correction the run reports, and its loud part sits on the
// target.
TEST_F (MasterCommand, TriesOnTheListenedStretchLeaveNothingInTheMaster)
{
    auto input = song (100.0, -9.0);
    input.applyGain (0, 60 * (int) rate, 0.3f); // a quieter minute, then a loud part held hard by the dynamics
    const cadenzor::ProcessorFactory makeProcessor = []
    {
        auto processor = std::make_unique<CadenzorProcessor>();
        cadenzor::applyButtonSettings (processor->parameters);
        for (const auto& [id, value] : { std::pair { "target", 0.0f }, std::pair { "ceilMode", 1.0f } })
        {
            auto* parameter = processor->parameters.getParameter (id);
            parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
        }
        return processor;
    };
    const auto before = cadenzor::analyseAudio (input, rate);

    struct Case
    {
        const char* name;
        std::optional<double> listenFrom;
        int mostPasses;
    };
    // Before the drop, the tries find the correction the limiter calls for, and one pass lands.
    // From 0 the pass hears the quiet minute, which tells nothing about the loud part, and the
    // guard lowers the gain once that comes: the passes correct themselves.
    for (const auto& c : { Case { "before the drop", std::nullopt, 1 }, Case { "from the start", 0.0, 5 } })
    {
        SCOPED_TRACE (c.name);
        cadenzor::BufferSource source (input, rate);
        cadenzor::MasterSettings settings;
        settings.listenFrom = c.listenFrom;
        std::ostringstream err;
        const auto run = cadenzor::masterUntilOnTarget (makeProcessor, source, before, settings, file ("master.wav"), err);
        EXPECT_LE (std::abs (run.after.loudPartLufs - run.targetLufs), 0.1);
        EXPECT_LE (run.passes, c.mostPasses);
        for (const auto& left : folder.findChildFiles (juce::File::findFiles, false))
            EXPECT_TRUE (left.getFileName() == "master.wav" || left.getFileName() == "again.wav")
                << "a scratch file left behind: " << left.getFileName();

        auto processor = makeProcessor();
        cadenzor::OfflineMaster master (*processor, rate, 2, cadenzor::defaultBlockSize);
        cadenzor::AudioFileWriter again (file ("again.wav"), rate, 2);
        const auto sink = [&again] (const juce::AudioBuffer<float>& block, int first, int count)
        { again.write (block, first, count); };
        ASSERT_TRUE (master.master (source, run.outcome.listenFromSeconds, sink, {}, {}, run.gainCorrectionDb));
        again.commit();

        juce::MemoryBlock made, remade;
        ASSERT_TRUE (file ("master.wav").loadFileAsData (made));
        ASSERT_TRUE (file ("again.wav").loadFileAsData (remade));
        EXPECT_GT (made.getSize(), (size_t) input.getNumSamples() * 2 * 3);
        EXPECT_TRUE (made == remade);
    }
}
