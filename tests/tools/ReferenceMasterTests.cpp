#include "analysis/ListeningPass.h"
#include "cadenzor/Commands.h"
#include "cadenzor/DemoClip.h"
#include "cadenzor/FileAnalysis.h"
#include "cadenzor/MasteringLoop.h"
#include "cadenzor/ReferenceMaster.h"
#include "dsp/Tuning.h"
#include "processor/ButtonSettings.h"
#include "processor/CadenzorProcessor.h"
#include "support/RunCommand.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <sstream>

using namespace cadenzor::test;

namespace
{
constexpr double rate = 48000.0;

/** The synthesised dance loop through a low shelf at 90 Hz and a high shelf at 8 kHz, where the
    fit's own shelves sit, scaled so its loud part reads `loudPartLufs`. */
juce::AudioBuffer<float> shapedSong (double seconds, double lowDb, double highDb, double loudPartLufs)
{
    const auto clip = cadenzor::makeDemoClip (rate, seconds);
    juce::AudioBuffer<float> buffer (2, (int) clip.left.size());
    buffer.copyFrom (0, 0, clip.left.data(), buffer.getNumSamples());
    buffer.copyFrom (1, 0, clip.right.data(), buffer.getNumSamples());
    for (int ch = 0; ch < 2; ++ch)
    {
        juce::IIRFilter low, high;
        low.setCoefficients (juce::IIRCoefficients::makeLowShelf (rate, 90.0, 0.7, (float) juce::Decibels::decibelsToGain (lowDb)));
        high.setCoefficients (juce::IIRCoefficients::makeHighShelf (rate, 8000.0, 0.7, (float) juce::Decibels::decibelsToGain (highDb)));
        low.processSamples (buffer.getWritePointer (ch), buffer.getNumSamples());
        high.processSamples (buffer.getWritePointer (ch), buffer.getNumSamples());
    }
    const auto measured = cadenzor::analyseAudio (buffer, rate).loudPartLufs;
    buffer.applyGain ((float) std::pow (10.0, (loudPartLufs - measured) / 20.0));
    return buffer;
}

using cadenzor::test::run;

class ReferenceMaster : public ::testing::Test
{
protected:
    void SetUp() override { folder.createDirectory(); }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }

    void write (const juce::File& f, const juce::AudioBuffer<float>& buffer) const
    {
        f.deleteFile();
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        auto* format = formats.findFormatForFileExtension (f.getFileExtension());
        ASSERT_NE (format, nullptr);
        const auto bits = f.hasFileExtension ("wav") ? 32 : (f.hasFileExtension ("ogg") ? 16 : 24);
        const auto quality = f.hasFileExtension ("ogg") ? format->getQualityOptions().size() - 1 : 0;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            format->createWriterFor (f.createOutputStream().release(), rate, 2, bits, {}, quality));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
    }

    cadenzor::FileAnalysis analyse (const juce::File& f) const
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (f));
        if (reader == nullptr)
            return {};
        juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
        reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
        return cadenzor::analyseAudio (buffer, rate);
    }

    juce::File folder = uniqueTempFolder ("cadenzor-reference");
};
} // namespace

// The fit toward a reference is the listening pass's own fit with the target moved, taken the
// whole way: a song that lies a known distance from the reference in the fit's bands gets that
// distance back, up to the limits, and a song already shaped like the reference gets nothing.
TEST (FitToneToward, TakesTheWholeDistanceUpToTheLimits)
{
    struct Case
    {
        double lowDistance, highDistance; // how far the reference lies above the song there
        double expectedLow, expectedHigh;
    };
    const Case cases[] = {
        { 0.0, 0.0, 0.0, 0.0 },
        { 1.0, -1.0, 1.0, -1.0 },
        { 2.5, 1.0, 2.5, 1.0 },
        { -2.0, 2.9, -2.0, 2.9 },
        { 5.0, -12.0, 3.0, -3.0 },
    };
    cadenzor::BandLevels song {};
    for (size_t k = 0; k < song.size(); ++k)
        song[k] = 10.0 - 0.7 * (double) k;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "low " << c.lowDistance << " high " << c.highDistance);
        // The low and high bands the fit reads move; the mids and the tilt's bands stay.
        auto reference = song;
        for (size_t k = 3; k <= 7; ++k)
            reference[k] += c.lowDistance;
        for (size_t k = 25; k <= 28; ++k)
            reference[k] += c.highDistance;
        for (auto& level : reference)
            level -= 6.0; // a quieter record: only the shape counts

        const auto tone = cadenzor::fitToneToward (song, reference, 0.0);
        EXPECT_NEAR (tone.lowDb, c.expectedLow, 1e-9);
        EXPECT_NEAR (tone.highDb, c.expectedHigh, 1e-9);
        EXPECT_NEAR (tone.tiltDb, 0.0, 1e-9);
        EXPECT_NEAR (cadenzor::spectrumDistanceDb (song, reference), cadenzor::spectrumDistanceDb (reference, song), 1e-12);
    }

    // The tap hears the song through the tone curve: a reference shaped like the song heard
    // through it needs nothing more at full amount.
    auto heard = song;
    for (size_t k = 0; k < heard.size(); ++k)
        heard[k] += cadenzor::tuning::signatureCurve[k];
    const auto none = cadenzor::fitToneToward (song, heard, 1.0);
    EXPECT_NEAR (none.lowDb, 0.0, 1e-9);
    EXPECT_NEAR (none.highDb, 0.0, 1e-9);
    EXPECT_NEAR (none.tiltDb, 0.0, 1e-9);
}

// A dark, quiet song mastered to a bright, louder reference: its loud part lands on the
// reference's, its band levels move toward the reference's by as much of the way as --match
// asks (at 100 % to within half the distance they started at), the ceiling holds, and the
// reference may be any type the plug-in reads.
TEST_F (ReferenceMaster, LandsOnTheReferencesLoudnessAndMovesTowardItsTone)
{
    const auto dark = shapedSong (40.0, 2.0, -3.0, -20.0);
    write (file ("song.wav"), dark);
    const auto before = cadenzor::analyseAudio (dark, rate);

    struct Case
    {
        const char* referenceName;
        const char* match; // nullptr: the default
        double largestShareOfTheDistance, smallestShareOfTheDistance;
    };
    const Case cases[] = {
        { "bright.wav", nullptr, 0.5, 0.0 },
        { "bright.flac", "100", 0.5, 0.0 },
        { "bright.ogg", "50", 0.85, 0.4 },
        { "bright.wav", "0", 1.2, 0.85 },
    };
    const auto bright = shapedSong (40.0, -1.0, 1.5, -11.0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.referenceName << " at match " << (c.match != nullptr ? c.match : "default"));
        const auto referenceFile = file (c.referenceName);
        write (referenceFile, bright);
        const auto reference = cadenzor::analyseReference (referenceFile, rate);

        juce::StringArray args { "master", file ("song.wav").getFullPathName(), file ("out.wav").getFullPathName(), "--reference",
                                 referenceFile.getFullPathName(), "--report", file ("report.json").getFullPathName() };
        if (c.match != nullptr)
            args.addArray ({ "--match", c.match });
        const auto r = run (args);
        ASSERT_EQ (r.code, 0) << r.err;
        EXPECT_NE (r.out.find ("reference " + juce::String (c.referenceName).toStdString()), std::string::npos) << r.out;

        const auto after = analyse (file ("out.wav"));
        EXPECT_NEAR (after.loudPartLufs, reference.loudPartLufs, 0.3);
        EXPECT_LE (after.maxTruePeakDb, 0.0);

        const auto distanceBefore = cadenzor::spectrumDistanceDb (before.bandLevels, reference.bandLevels);
        const auto distanceAfter = cadenzor::spectrumDistanceDb (after.bandLevels, reference.bandLevels);
        ASSERT_GT (distanceBefore, 1.5);
        EXPECT_LE (distanceAfter, c.largestShareOfTheDistance * distanceBefore) << distanceBefore << " dB before";
        EXPECT_GE (distanceAfter, c.smallestShareOfTheDistance * distanceBefore) << distanceBefore << " dB before";

        const auto json = juce::JSON::parse (file ("report.json"));
        EXPECT_NEAR ((double) json["targetLufs"], reference.loudPartLufs, 1e-6);
        EXPECT_NEAR ((double) json["reference"]["measures"]["loudPartLufs"], reference.loudPartLufs, 1e-6);
        EXPECT_EQ (json["bandLevelsDb"]["reference"].size(), 31);
        EXPECT_EQ (json["timeline"]["reference"]["shortTermLufs"].size(), (int) reference.timeline.shortTermLufs.size());
    }
}

// A song darkened by a shelf far beyond what the fit's own shelves reach (-9 dB from 2 kHz up),
// mastered to its own undarkened self, comes back to within 0.5 dB of it band by band (the
// root-mean-square distance over 40 Hz to 12.5 kHz, level at the mids; 0.17 dB here), from 4.6 dB:
// the band-wise match takes what the fit's shelves leave (they stop at 3 dB). The master keeps the song's length and lines up with
// it, and lands on the reference's loudness under the ceiling.
TEST_F (ReferenceMaster, ADarkenedSongComesBackToItsUndarkenedSelf)
{
    const auto bright = shapedSong (40.0, 0.0, 0.0, -12.0);
    auto dark = bright;
    for (int ch = 0; ch < 2; ++ch)
    {
        juce::IIRFilter shelf;
        shelf.setCoefficients (juce::IIRCoefficients::makeHighShelf (rate, 2000.0, 0.7, (float) juce::Decibels::decibelsToGain (-9.0)));
        shelf.processSamples (dark.getWritePointer (ch), dark.getNumSamples());
    }
    dark.applyGain (0.5f);
    write (file ("dark.wav"), dark);
    write (file ("bright.wav"), bright);
    const auto reference = cadenzor::analyseAudio (bright, rate);
    const auto distanceBefore = cadenzor::spectrumDistanceDb (cadenzor::analyseAudio (dark, rate).bandLevels, reference.bandLevels);
    ASSERT_GT (distanceBefore, 4.0);

    const auto r = run ({ "master", file ("dark.wav").getFullPathName(), file ("out.wav").getFullPathName(), "--reference",
                          file ("bright.wav").getFullPathName(), "--report", file ("report.json").getFullPathName(), "--no-delivery-check" });
    ASSERT_EQ (r.code, 0) << r.err;
    EXPECT_NE (r.out.find ("band-wise match"), std::string::npos) << r.out;

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file ("out.wav")));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ ((int) reader->lengthInSamples, dark.getNumSamples());

    const auto after = analyse (file ("out.wav"));
    const auto distanceAfter = cadenzor::spectrumDistanceDb (after.bandLevels, reference.bandLevels);
    EXPECT_LE (distanceAfter, 0.5) << distanceBefore << " dB before";
    EXPECT_NEAR (after.loudPartLufs, reference.loudPartLufs, 0.3);
    EXPECT_LE (after.maxTruePeakDb, 0.0);

    // The report carries what the band-wise correction did: most above 2 kHz, where the shelf cut.
    const auto json = juce::JSON::parse (file ("report.json"));
    const auto& correction = json["bandLevelsDb"]["correction"];
    ASSERT_EQ (correction.size(), 31);
    EXPECT_GT ((double) correction[26], 3.0) << "10 kHz";
    EXPECT_LT (std::abs ((double) correction[8]), 1.5) << "100 Hz";
    EXPECT_NEAR ((double) json["reference"]["distanceBeforeDb"], distanceBefore, 0.05);
    EXPECT_NEAR ((double) json["reference"]["distanceAfterDb"], distanceAfter, 0.05);
    EXPECT_GE ((int) json["reference"]["renders"], 1);
}

// A target chosen on the command line wins over the reference's loudness; the tone still
// follows the reference. A reference that cannot be used stops the master before anything is
// written.
TEST_F (ReferenceMaster, AChosenTargetWinsAndAnUnusableReferenceIsRefused)
{
    write (file ("song.wav"), shapedSong (40.0, 2.0, -3.0, -20.0));
    write (file ("bright.wav"), shapedSong (40.0, -1.0, 1.5, -11.0));
    const auto r = run ({ "master", file ("song.wav").getFullPathName(), file ("out.wav").getFullPathName(), "--reference",
                          file ("bright.wav").getFullPathName(), "--target", "streaming" });
    ASSERT_EQ (r.code, 0) << r.err;
    EXPECT_NEAR (analyse (file ("out.wav")).loudPartLufs, -14.0, 0.3);

    write (file ("blip.wav"), shapedSong (0.2, 0.0, 0.0, -12.0));
    file ("text.wav").replaceWithText ("not audio");
    struct Case
    {
        const char* reference;
        const char* message;
    };
    for (const auto& c : { Case { "missing.wav", "no such file" }, Case { "text.wav", "can't be opened" }, Case { "blip.wav", "too short" },
                           Case { "bright.wav --single-pass", "--single-pass masters as the button does" } })
    {
        SCOPED_TRACE (c.reference);
        file ("out2.wav").deleteFile();
        const auto words = juce::StringArray::fromTokens (c.reference, " ", "");
        auto args = juce::StringArray { "master", file ("song.wav").getFullPathName(), file ("out2.wav").getFullPathName(), "--reference",
                                        file (words[0]).getFullPathName() };
        for (int i = 1; i < words.size(); ++i)
            args.add (words[i]);
        const auto refused = run (args);
        EXPECT_NE (refused.code, 0);
        EXPECT_NE (refused.err.find (c.message), std::string::npos) << refused.err;
        EXPECT_FALSE (file ("out2.wav").exists());
    }
}

// The tone a master is given takes the place of the listen's own fit and nothing else: handing a
// master the very tone its listen fits makes the same master, guard and gain included.
TEST_F (ReferenceMaster, AGivenToneReplacesOnlyTheFittedTone)
{
    write (file ("song.wav"), shapedSong (40.0, 2.0, -3.0, -16.0));
    const auto makeProcessor = []
    {
        auto processor = std::make_unique<CadenzorProcessor>();
        cadenzor::applyButtonSettings (processor->parameters);
        auto* match = processor->parameters.getParameter ("match");
        match->setValueNotifyingHost (match->convertTo0to1 (100.0f));
        return processor;
    };
    std::ostringstream quiet;
    const auto master = [&] (const juce::File& out, const std::optional<cadenzor::FittedTone>& tone)
    {
        cadenzor::FileSource song (file ("song.wav"));
        const auto before = cadenzor::analyseSong (song);
        cadenzor::MasterSettings settings;
        settings.tone = tone;
        return cadenzor::masterUntilOnTarget (makeProcessor, song, before, settings, out, quiet);
    };
    const auto own = master (file ("own.wav"), std::nullopt);
    ASSERT_GT (std::abs (own.outcome.tone.highDb), 0.5) << "a song the fit has something to say about";
    const auto given = master (file ("given.wav"), own.outcome.tone);

    EXPECT_EQ (given.outcome.tone, own.outcome.tone);
    EXPECT_DOUBLE_EQ (given.outcome.fittedGainDb, own.outcome.fittedGainDb);
    EXPECT_EQ (given.outcome.guardEvents, own.outcome.guardEvents);
    // Both land within the loop's tolerance of the target, and sound alike but for that gain.
    EXPECT_NEAR (given.after.loudPartLufs, own.after.loudPartLufs, 0.1);
    const auto gain = given.after.loudPartLufs - own.after.loudPartLufs;
    EXPECT_NEAR (given.after.maxTruePeakDb, own.after.maxTruePeakDb + gain, 0.02);
    for (size_t k = 0; k < own.after.bandLevels.size(); ++k)
        EXPECT_NEAR (given.after.bandLevels[k], own.after.bandLevels[k] + gain, 0.01) << "band " << k;

    // And a different tone is heard as such.
    auto brighter = own.outcome.tone;
    brighter.highDb = juce::jlimit (-3.0, 3.0, brighter.highDb + 2.0);
    const auto other = master (file ("other.wav"), brighter);
    EXPECT_EQ (other.outcome.tone, brighter);
    EXPECT_GT (other.after.bandLevels[27] - other.after.bandLevels[15], own.after.bandLevels[27] - own.after.bandLevels[15] + 1.0);
}
