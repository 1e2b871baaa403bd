#include "cadenzor/AudioFiles.h"
#include "cadenzor/Commands.h"
#include "cadenzor/DemoClip.h"
#include "cadenzor/SongSource.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <sstream>

namespace
{
constexpr double rate = 44100.0;

class SongSource : public ::testing::Test
{
protected:
    void SetUp() override { folder.createDirectory(); }
    void TearDown() override { folder.deleteRecursively(); }

    juce::AudioBuffer<float> clip (double seconds) const
    {
        const auto demo = cadenzor::makeDemoClip (rate, seconds);
        juce::AudioBuffer<float> buffer (2, (int) demo.left.size());
        buffer.copyFrom (0, 0, demo.left.data(), buffer.getNumSamples());
        buffer.copyFrom (1, 0, demo.right.data(), buffer.getNumSamples());
        return buffer;
    }

    /** The file as the framework's reader gives it in one read, the reference for every piece. */
    static juce::AudioBuffer<float> wholeFile (const juce::File& file)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
        return buffer;
    }

    juce::Array<juce::File> filesInFolder() const { return folder.findChildFiles (juce::File::findFiles, false); }

    juce::File folder = cadenzor::test::uniqueTempFolder ("cadenzor-song-source");
};
} // namespace

// The master reads its song a block at a time, in order and, while listening, round the end to
// the start again. Whatever the format and the pieces, what it reads must be exactly what the
// file holds, and a compressed song's decoded copy must leave nothing behind.
TEST_F (SongSource, ReadsAnyRangeExactlyAsTheWholeFileHoldsIt)
{
    const auto stereo = clip (3.0);
    juce::AudioBuffer<float> mono (1, stereo.getNumSamples());
    mono.copyFrom (0, 0, stereo, 1, 0, stereo.getNumSamples());
    struct Case
    {
        const char* name;
        const juce::AudioBuffer<float>& audio;
    };
    for (const auto& c : { Case { "song.wav", stereo }, Case { "song.flac", stereo }, Case { "song.ogg", stereo }, Case { "song.aiff", stereo },
                           Case { "mono.flac", mono }, Case { "mono.ogg", mono } })
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.getChildFile (c.name);
        const auto channels = c.audio.getNumChannels();
        cadenzor::writeAudioFile (file, c.audio, rate);
        const auto whole = wholeFile (file);
        const auto scratch = folder.getChildFile ("scratch");
        scratch.createDirectory();

        {
            cadenzor::FileSource song (file, scratch);
            ASSERT_EQ (song.getLength(), whole.getNumSamples());
            ASSERT_EQ (song.getNumChannels(), channels);
            EXPECT_EQ (song.getSampleRate(), rate);

            juce::Random random (7);
            juce::AudioBuffer<float> piece (2, 70000);
            // In order in blocks, then jumps back and forth, some longer than the read-ahead.
            std::vector<std::pair<int, int>> ranges;
            for (int start = 0; start < song.getLength(); start += 512)
                ranges.emplace_back (start, std::min (512, song.getLength() - start));
            for (int i = 0; i < 200; ++i)
            {
                const auto count = 1 + random.nextInt (i % 10 == 0 ? 70000 : 4000);
                const auto start = random.nextInt (song.getLength() - std::min (count, song.getLength()) + 1);
                ranges.emplace_back (start, std::min (count, song.getLength() - start));
            }
            for (const auto& [start, count] : ranges)
            {
                song.read (piece, start, count);
                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < count; ++i)
                        if (! juce::exactlyEqual (piece.getSample (ch, i), whole.getSample (ch, start + i)))
                            FAIL() << "channel " << ch << ", sample " << start + i << " read from " << start;
            }
        }
        EXPECT_EQ (scratch.findChildFiles (juce::File::findFiles, false).size(), 0) << "a decoded copy was left behind";
        scratch.deleteRecursively();
        file.deleteFile();
    }
}

// Mastering a compressed song decodes it once beside the master; whether the master is made or
// refused, the folder ends with the song and the master alone.
TEST_F (SongSource, ACompressedSongsDecodedCopyIsGoneAfterTheMaster)
{
    struct Case
    {
        double seconds;
        int code;
    };
    for (const auto& c : { Case { 40.0, 0 }, Case { 20.0, 1 } })
    {
        SCOPED_TRACE (c.seconds);
        const auto song = folder.getChildFile ("song.flac"), out = folder.getChildFile ("out.wav");
        cadenzor::writeAudioFile (song, clip (c.seconds), rate);
        std::ostringstream o, e;
        EXPECT_EQ (cadenzor::runCommand ({ "master", song.getFullPathName(), out.getFullPathName() }, o, e), c.code) << e.str();

        juce::StringArray names;
        for (const auto& f : filesInFolder())
            names.add (f.getFileName());
        names.sort (false);
        EXPECT_EQ (names.joinIntoString (" "), c.code == 0 ? "out.wav song.flac" : "song.flac");
        out.deleteFile();
    }
}

// The framework's decoders fill a corrupt stretch of a FLAC or Ogg Vorbis stream with silence
// and carry on. Every command refuses such a file by name instead of mastering, rendering or
// measuring a dropout as if it were the song, and writes nothing.
TEST_F (SongSource, EveryCommandRefusesACompressedSongDamagedPartWay)
{
    const auto audio = clip (40.0);
    for (const auto* name : { "song.flac", "song.ogg" })
    {
        const auto song = folder.getChildFile (name);
        cadenzor::writeAudioFile (song, audio, rate);
        juce::MemoryBlock bytes;
        song.loadFileAsData (bytes);
        juce::Random random (3);
        for (auto i = bytes.getSize() / 3; i < bytes.getSize() / 2; ++i)
            bytes[i] = (char) random.nextInt (256);
        song.replaceWithData (bytes.getData(), bytes.getSize());

        const auto out = folder.getChildFile ("out.wav"), page = folder.getChildFile ("page.html");
        for (const auto& args : { juce::StringArray { "master", song.getFullPathName(), out.getFullPathName() },
                                  juce::StringArray { "render", song.getFullPathName(), out.getFullPathName() },
                                  juce::StringArray { "analyze", song.getFullPathName(), "--html", page.getFullPathName() } })
        {
            SCOPED_TRACE (args.joinIntoString (" "));
            std::ostringstream o, e;
            EXPECT_EQ (cadenzor::runCommand (args, o, e), 1);
            EXPECT_NE (e.str().find ("the file is damaged"), std::string::npos) << e.str();
            EXPECT_EQ (filesInFolder().size(), 1) << "only the song itself";
        }
        song.deleteFile();
    }
}
