#include "cadenzor/AudioFiles.h"
#include "cadenzor/Commands.h"
#include "cadenzor/DemoClip.h"
#include "cadenzor/FileAnalysis.h"
#include "support/TempFolder.h"
#include "support/TestHelpers.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <limits>
#include <regex>
#include <sstream>

using namespace cadenzor::test;

namespace
{
class AnalyzeCommand : public ::testing::Test
{
protected:
    void SetUp() override { folder.createDirectory(); }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File writeWav (const char* name, const juce::AudioBuffer<float>& buffer, double rate)
    {
        const auto f = folder.getChildFile (name);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (f.createOutputStream().release(), rate, (unsigned) buffer.getNumChannels(), 32, {}, 0));
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
        return f;
    }

    static juce::var analyzeJson (const juce::File& f)
    {
        std::ostringstream out, err;
        const auto code = cadenzor::runCommand ({ "analyze", f.getFullPathName(), "--json" }, out, err);
        EXPECT_EQ (code, 0) << err.str();
        return juce::JSON::parse (juce::String (out.str()));
    }

    juce::File folder = uniqueTempFolder ("cadenzor-analyze");
};

juce::AudioBuffer<float> sine (double frequency, double amplitude, double seconds, double rate)
{
    juce::AudioBuffer<float> buffer (2, (int) (seconds * rate));
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        for (int ch = 0; ch < 2; ++ch)
            buffer.setSample (ch, i, (float) (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / rate)));
    return buffer;
}

/** Integrated loudness and true peak as FFmpeg's ebur128 filter reports them. */
std::pair<double, double> ffmpegReading (const juce::File& f)
{
    juce::ChildProcess ffmpeg;
    const juce::StringArray command { "ffmpeg", "-hide_banner", "-nostats", "-i", f.getFullPathName(),
                                      "-af", "ebur128=peak=true", "-f", "null", "-" };
    if (! ffmpeg.start (command, juce::ChildProcess::wantStdErr | juce::ChildProcess::wantStdOut))
        return { NAN, NAN };
    const auto text = ffmpeg.readAllProcessOutput().toStdString();
    const auto summary = text.substr (text.rfind ("Summary:"));
    std::smatch integrated, peak;
    std::regex_search (summary, integrated, std::regex (R"(I:\s+(-?[0-9.]+) LUFS)"));
    std::regex_search (summary, peak, std::regex (R"(Peak:\s+(-?[0-9.]+) dBFS)"));
    return { std::stod (integrated[1]), std::stod (peak[1]) };
}
} // namespace

TEST_F (AnalyzeCommand, SineAtMinus23ReadsMinus23)
{
    for (const auto rate : { 44100.0, 48000.0 })
    {
        const auto json = analyzeJson (writeWav ("sine.wav", sine (1000.0, std::pow (10.0, -23.0 / 20.0), 10.0, rate), rate));
        EXPECT_NEAR ((double) json["integratedLufs"], -23.0, 0.1) << rate;
        EXPECT_NEAR ((double) json["maxShortTermLufs"], -23.0, 0.1) << rate;
        EXPECT_NEAR ((double) json["maxMomentaryLufs"], -23.0, 0.1) << rate;
        EXPECT_NEAR ((double) json["maxTruePeakDbtp"], -23.0, 0.1) << rate;

        const auto* bands = json["bandLevelsDb"].getArray();
        ASSERT_NE (bands, nullptr);
        ASSERT_EQ (bands->size(), 31);
        const auto loudest = std::max_element (bands->begin(), bands->end(), [] (auto& a, auto& b)
                                               { return (double) a < (double) b; });
        EXPECT_EQ (loudest - bands->begin(), 17) << "the 1 kHz band";
    }
}

TEST_F (AnalyzeCommand, AgreesWithFfmpegOnMusic)
{
    // Music rather than white noise: on full-band noise any two true-peak interpolators disagree
    // by a decibel or so, since most of the energy sits where they differ.
    const auto clip = cadenzor::makeDemoClip (48000.0, 8.0);
    juce::AudioBuffer<float> music (2, (int) clip.left.size());
    music.copyFrom (0, 0, clip.left.data(), music.getNumSamples());
    music.copyFrom (1, 0, clip.right.data(), music.getNumSamples());
    const auto file = writeWav ("music.wav", music, 48000.0);
    const auto json = analyzeJson (file);
    const auto [integrated, peak] = ffmpegReading (file);
    EXPECT_NEAR ((double) json["integratedLufs"], integrated, 0.1);
    EXPECT_NEAR ((double) json["maxTruePeakDbtp"], peak, 0.3);
}

TEST_F (AnalyzeCommand, PlainTextReportAndErrors)
{
    const auto file = writeWav ("sine.wav", sine (440.0, 0.5, 4.0, 48000.0), 48000.0);
    std::ostringstream out, err;
    EXPECT_EQ (cadenzor::runCommand ({ "analyze", file.getFullPathName() }, out, err), 0);
    EXPECT_NE (out.str().find ("integrated loudness"), std::string::npos);
    EXPECT_NE (out.str().find ("dBTP"), std::string::npos);

    for (const auto& args : { juce::StringArray { "analyze" },
                              juce::StringArray { "analyze", folder.getChildFile ("missing.wav").getFullPathName() },
                              juce::StringArray { "analyze", file.getFullPathName(), "--xml" },
                              juce::StringArray { "analyze", file.getFullPathName(), "--html" },
                              juce::StringArray { "analyze", file.getFullPathName(), "--html", folder.getChildFile ("page.json").getFullPathName() },
                              juce::StringArray { "analyze", file.getFullPathName(), "--html", folder.getChildFile ("no/page.html").getFullPathName() } })
    {
        std::ostringstream o, e;
        EXPECT_EQ (cadenzor::runCommand (args, o, e), 1) << args.joinIntoString (" ");
        EXPECT_EQ (e.str().rfind ("cadenzor: error: ", 0), 0u);
    }
}

// A compressed file is measured as its damage check decodes it, in one read: the measures must
// be exactly those of the audio the framework's reader gives, for every format and layout.
TEST_F (AnalyzeCommand, MeasuresAFileExactlyAsTheFrameworkReadsIt)
{
    constexpr double rate = 44100.0;
    const auto clip = cadenzor::makeDemoClip (rate, 8.0);
    juce::AudioBuffer<float> stereo (2, (int) clip.left.size()), mono (1, (int) clip.left.size());
    stereo.copyFrom (0, 0, clip.left.data(), stereo.getNumSamples());
    stereo.copyFrom (1, 0, clip.right.data(), stereo.getNumSamples());
    mono.copyFrom (0, 0, clip.right.data(), mono.getNumSamples());

    struct Case
    {
        const char* name;
        const juce::AudioBuffer<float>& audio;
    };
    for (const auto& c : { Case { "song.ogg", stereo }, Case { "song.flac", stereo }, Case { "song.wav", stereo },
                           Case { "mono.ogg", mono }, Case { "mono.flac", mono } })
    {
        SCOPED_TRACE (c.name);
        const auto file = folder.getChildFile (c.name);
        cadenzor::writeAudioFile (file, c.audio, rate);

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        const std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        juce::AudioBuffer<float> whole ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&whole, 0, whole.getNumSamples(), 0, true, true);
        const auto expected = cadenzor::analyseAudio (whole, rate);

        const auto got = cadenzor::analyseFile (file);
        EXPECT_EQ (got.numChannels, c.audio.getNumChannels());
        EXPECT_EQ (got.length, whole.getNumSamples());
        EXPECT_EQ (got.analysis.integratedLufs, expected.integratedLufs);
        EXPECT_EQ (got.analysis.maxTruePeakDb, expected.maxTruePeakDb);
        EXPECT_EQ (got.analysis.timeline.shortTermLufs, expected.timeline.shortTermLufs);
        for (size_t b = 0; b < expected.bandLevels.size(); ++b)
            EXPECT_EQ (got.analysis.bandLevels[b], expected.bandLevels[b]) << "band " << b;
    }
}

// A master is measured while it is written, a block at a time: whatever the pieces, the
// measures must be exactly those of the whole file, band frames at the very end included. The
// corrections tried before a pass read only the loudness: those readings must be the same too.
TEST (FileAnalyser, MeasuresAStreamInAnyPiecesExactlyAsTheWholeFile)
{
    constexpr double rate = 44100.0;
    const auto clip = cadenzor::makeDemoClip (rate, 12.0);
    // 8192 * 64 + 4096 ends exactly on a band frame, which does not count; one more sample and it does.
    for (const auto length : { 8192 * 64 + 4096, 8192 * 64 + 4097, (int) clip.left.size() })
    {
        SCOPED_TRACE (length);
        juce::AudioBuffer<float> whole (2, length);
        whole.copyFrom (0, 0, clip.left.data(), length);
        whole.copyFrom (1, 0, clip.right.data(), length);
        const auto expected = cadenzor::analyseAudio (whole, rate);

        cadenzor::FileAnalyser streamed (rate), loudnessOnly (rate, cadenzor::FileAnalyser::Measures::loudnessOnly);
        juce::Random random (length);
        for (int start = 0; start < length;)
        {
            const auto count = std::min (length - start, 1 + random.nextInt (9000));
            for (auto* analyser : { &streamed, &loudnessOnly })
                analyser->push (whole.getReadPointer (0, start), whole.getReadPointer (1, start), count);
            start += count;
        }
        const auto got = streamed.finish();
        const auto loudness = loudnessOnly.finish();
        EXPECT_EQ (loudness.integratedLufs, expected.integratedLufs);
        EXPECT_EQ (loudness.maxMomentaryLufs, expected.maxMomentaryLufs);
        EXPECT_EQ (loudness.maxShortTermLufs, expected.maxShortTermLufs);
        EXPECT_EQ (loudness.loudPartLufs, expected.loudPartLufs);
        EXPECT_EQ (loudness.timeline.shortTermLufs, expected.timeline.shortTermLufs);

        EXPECT_EQ (got.integratedLufs, expected.integratedLufs);
        EXPECT_EQ (got.maxMomentaryLufs, expected.maxMomentaryLufs);
        EXPECT_EQ (got.maxShortTermLufs, expected.maxShortTermLufs);
        EXPECT_EQ (got.maxTruePeakDb, expected.maxTruePeakDb);
        EXPECT_EQ (got.loudPartLufs, expected.loudPartLufs);
        for (size_t b = 0; b < expected.bandLevels.size(); ++b)
            EXPECT_EQ (got.bandLevels[b], expected.bandLevels[b]) << "band " << b;
        EXPECT_EQ (got.timeline.shortTermLufs, expected.timeline.shortTermLufs);
        EXPECT_EQ (got.timeline.truePeakDb, expected.timeline.truePeakDb);
    }
}

// The report's pictures: a quiet stretch then a loud one, read 100 ms at a time. The true peak
// of every step is that step's own, and short-term loudness begins once 3 s were heard and
// follows the change with the 3 s window's lag.
TEST (FileAnalyser, FollowsTheLevelOneStepAtATime)
{
    constexpr double rate = 48000.0;
    const auto quiet = sine (997.0, 0.1, 2.0, rate), loud = sine (997.0, 0.5, 6.05, rate);
    juce::AudioBuffer<float> audio (2, quiet.getNumSamples() + loud.getNumSamples());
    for (int ch = 0; ch < 2; ++ch)
    {
        audio.copyFrom (ch, 0, quiet, ch, 0, quiet.getNumSamples());
        audio.copyFrom (ch, quiet.getNumSamples(), loud, ch, 0, loud.getNumSamples());
    }
    const auto a = cadenzor::analyseAudio (audio, rate);
    const auto& t = a.timeline;

    EXPECT_DOUBLE_EQ (t.stepSeconds, 0.1);
    EXPECT_DOUBLE_EQ (t.shortTermStartSeconds, 3.0);
    ASSERT_EQ (t.truePeakDb.size(), 81u) << "80 full steps and the last, partial one";
    for (size_t k = 0; k + 1 < t.truePeakDb.size(); ++k)
        EXPECT_NEAR (t.truePeakDb[k], k < 20 ? -20.0 : -6.02, 0.1) << "step " << k;
    EXPECT_NEAR (t.truePeakDb.back(), -6.02, 0.3) << "the sine stops mid-cycle, which overshoots a little";
    EXPECT_EQ (*std::max_element (t.truePeakDb.begin(), t.truePeakDb.end()), a.maxTruePeakDb);

    ASSERT_EQ (t.shortTermLufs.size(), 51u) << "3.0 s to 8.0 s";
    // 2 s at -20 and 1 s at -6 in the first window; only the loud part from 5 s on.
    EXPECT_NEAR (t.shortTermLufs.front(), 10.0 * std::log10 ((2.0 * 0.01 + 0.25) / 3.0), 0.15);
    for (size_t k = 20; k < t.shortTermLufs.size(); ++k)
        EXPECT_NEAR (t.shortTermLufs[k], -6.02, 0.15) << "value " << k;
    EXPECT_EQ (*std::max_element (t.shortTermLufs.begin(), t.shortTermLufs.end()), a.maxShortTermLufs);
}

// A DJ mix or an album side runs past the 819.2 s a plug-in's meter keeps: the file's integrated
// loudness must still count all of it. Here a quiet 14 minutes and then a loud 200 s, whose
// relative gate leaves only the loud part: -10 LUFS, not the -40 of the quiet start.
TEST (FileAnalyser, CountsEveryMinuteOfALongFile)
{
    constexpr double rate = 22050.0;
    const auto block = sine (997.0, 1.0, 1.0, rate); // a whole number of cycles
    cadenzor::FileAnalyser analyser (rate);
    juce::AudioBuffer<float> scaled (2, block.getNumSamples());
    for (int second = 0; second < 840 + 200; ++second)
    {
        const auto gain = second < 840 ? 0.01f : 0.316228f;
        scaled.makeCopyOf (block, true);
        scaled.applyGain (gain);
        analyser.push (scaled.getReadPointer (0), scaled.getReadPointer (1), scaled.getNumSamples());
    }
    const auto a = analyser.finish();
    EXPECT_NEAR (a.integratedLufs, -10.0, 0.2);
    EXPECT_EQ (a.timeline.shortTermLufs.size(), (size_t) (1040 - 3) * 10 + 1);
}

// A float file may hold samples that are not numbers or are infinite. The plug-in hears them as
// silence; so does the analysis, instead of letting one such sample poison every reading after
// it (before, one NaN took a song's integrated loudness 5 LU too low and its true peak to
// infinity). The command says how many there were and where the first was.
TEST_F (AnalyzeCommand, MeasuresNonFiniteSamplesAsSilenceAndSaysSo)
{
    constexpr double rate = 44100.0;
    auto audio = sine (440.0, 0.5, 8.0, rate);
    // Off the 100 ms steps, so the time is the sample's own, not its step's or its piece's.
    const auto firstAt = 2 * (int) rate + 1001;
    audio.setSample (0, firstAt, 0.0f);
    audio.setSample (1, 4 * (int) rate, 0.0f);
    const auto clean = writeWav ("clean.wav", audio, rate);
    audio.setSample (0, firstAt, std::numeric_limits<float>::quiet_NaN());
    audio.setSample (1, 4 * (int) rate, -std::numeric_limits<float>::infinity());
    const auto damaged = writeWav ("nan.wav", audio, rate);

    const auto expected = analyzeJson (clean);
    std::ostringstream out, err;
    ASSERT_EQ (cadenzor::runCommand ({ "analyze", damaged.getFullPathName(), "--json" }, out, err), 0);
    const auto got = juce::JSON::parse (juce::String (out.str()));
    for (const auto* key : { "integratedLufs", "maxMomentaryLufs", "maxShortTermLufs", "maxTruePeakDbtp" })
        EXPECT_EQ ((double) got[key], (double) expected[key]) << key;
    EXPECT_EQ ((int) got["nonFiniteSamples"], 2);
    EXPECT_EQ ((int) expected["nonFiniteSamples"], 0);
    EXPECT_NE (err.str().find ("holds 2 samples that are not numbers or are infinite (the first at 2.023 s)"), std::string::npos) << err.str();
}
