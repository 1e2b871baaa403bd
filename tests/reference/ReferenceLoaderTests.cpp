#include "processor/CadenzorProcessor.h"
#include "reference/ReferenceFiles.h"
#include "reference/ReferenceLoader.h"
#include "support/Signals.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <limits>
#include <string_view>

#if JUCE_LINUX
#include <link.h>
#endif

using namespace cadenzor;
using namespace cadenzor::test;

namespace
{
constexpr double fileRate = 44100.0;
constexpr double hostRate = 48000.0;

size_t loudestBand (const BandLevels& levels)
{
    return (size_t) std::distance (levels.begin(), std::max_element (levels.begin(), levels.end()));
}

std::vector<float> toneAtHostRate (double frequency, float level, size_t length)
{
    std::vector<float> t (length);
    for (size_t i = 0; i < t.size(); ++i)
        t[i] = level * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (double) i / hostRate);
    return t;
}

/** The band a 1 kHz tone falls in. */
size_t bandOf1kHz()
{
    const auto tone = toneAtHostRate (1000.0, 0.5f, 48000);
    return loudestBand (measureReferenceSpectrum (tone, tone, hostRate));
}

bool isOneOfTheUserTexts (const juce::String& error)
{
    return error == referenceCannotOpenText || error == referenceTooShortText;
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

ReferenceLoadResult loadBytes (const ReferenceLoader& loader, const juce::String& name, const juce::MemoryBlock& bytes, double rate = hostRate)
{
    return loader.load (
        name, [&bytes]
        { return std::make_unique<juce::MemoryInputStream> (bytes, false); },
        rate);
}
} // namespace

//==============================================================================
TEST (ReferenceLoader, TriesTheLosslessFormatsFirstThenThePlatformDecoders)
{
    const ReferenceLoader loader;
    juce::StringArray names;
    for (int i = 0; i < loader.getFormats().getNumKnownFormats(); ++i)
        names.add (loader.getFormats().getKnownFormat (i)->getFormatName());

    EXPECT_EQ (names[0], "WAV file");
    EXPECT_EQ (names[1], "AIFF file");
    EXPECT_EQ (names[2], "FLAC file");
    EXPECT_EQ (names[3], "Ogg-Vorbis file");
#if JUCE_LINUX
    EXPECT_EQ (names.joinIntoString (","), "WAV file,AIFF file,FLAC file,Ogg-Vorbis file,MP3 file,M4A file");
#endif
}

#if JUCE_LINUX
//==============================================================================
namespace
{
bool ffmpegIsMapped()
{
    const auto callback = [] (dl_phdr_info* info, size_t, void*)
    { return juce::String (info->dlpi_name).contains ("libavformat") ? 1 : 0; };
    return dl_iterate_phdr (callback, nullptr) != 0;
}
} // namespace

// A host scanning or loading the plug-in, and every run of the tool, should not pay for mapping
// FFmpeg and everything it depends on; only an MP3 or M4A reference track needs it. Checked in
// a process of its own, as an earlier test in this one may already have read such a file.
TEST (ReferenceLoaderDeathTest, FfmpegIsOpenedOnlyWhenAFileNeedsIt)
{
    if (! ffmpegAvailable())
        GTEST_SKIP() << "ffmpeg is not installed";

    const ScratchFolder scratch;
    const auto tone = [] (int, int i)
    { return 0.25f * (float) std::sin (0.05 * i); };
    const auto wav = writeWav (scratch.file ("tone.wav"), 2, fileRate, (int) (2 * fileRate), tone);
    const auto mp3 = scratch.file ("tone.mp3");
    ASSERT_TRUE (encodeWithFfmpeg (wav, mp3, { "-c:a", "libmp3lame" }));

    GTEST_FLAG_SET (death_test_style, "threadsafe");
    const auto steps = [&]
    {
        // The child runs this test from its start, with a folder of its own, and std::exit
        // skips the destructors of the stack: it removes that folder itself.
        const auto end = [&scratch] (int status)
        {
            scratch.get().deleteRecursively();
            std::exit (status);
        };
        const auto fail = [&end] (const char* step)
        {
            std::cerr << step << std::endl;
            end (1);
        };
        if (ffmpegIsMapped())
            fail ("mapped at start");
        {
            CadenzorProcessor processor;
            processor.prepareToPlay (hostRate, 512);
        }
        const ReferenceLoader loader;
        if (! loader.load (wav, hostRate).ok() || ffmpegIsMapped())
            fail ("mapped by the plug-in or a WAV reference");
        if (! loader.load (mp3, hostRate).ok() || ! ffmpegIsMapped())
            fail ("the MP3 did not load through FFmpeg");
        end (0);
    };
    EXPECT_EXIT (steps(), ::testing::ExitedWithCode (0), "");
}
#endif

//==============================================================================
struct EncodedCase
{
    const char* extension;
    bool lossless;
};

class ReferenceFormats : public ::testing::TestWithParam<EncodedCase>
{
protected:
    /** 2 s at 44.1 kHz: a 1 kHz sine, the right channel at half the level of the left. */
    static juce::File makeFile (const ScratchFolder& scratch, const juce::String& extension)
    {
        const auto tone = [] (int channel, int i)
        {
            const auto level = channel == 0 ? 0.5f : 0.25f;
            return level * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * i / fileRate);
        };
        const int length = (int) (2 * fileRate);
        auto target = scratch.file ("tone" + extension);

        if (extension == ".wav")
            return writeWav (target, 2, fileRate, length, tone);
        if (extension == ".aiff")
        {
            juce::AiffAudioFormat aiff;
            return writeAudioFile (aiff, target, 2, fileRate, length, tone) ? target : juce::File();
        }
        if (extension == ".flac")
        {
            juce::FlacAudioFormat flac;
            return writeAudioFile (flac, target, 2, fileRate, length, tone, 24) ? target : juce::File();
        }
        if (extension == ".ogg")
        {
            juce::OggVorbisAudioFormat ogg;
            return writeAudioFile (ogg, target, 2, fileRate, length, tone, 16, 8) ? target : juce::File();
        }

        const auto wav = writeWav (scratch.file ("source.wav"), 2, fileRate, length, tone);
        const juce::StringArray codec = extension == ".mp3" ? juce::StringArray { "-c:a", "libmp3lame", "-b:a", "256k" }
                                                            : juce::StringArray { "-c:a", "aac", "-b:a", "256k" };
        return encodeWithFfmpeg (wav, target, codec) ? target : juce::File();
    }
};

TEST_P (ReferenceFormats, DecodeToTheSameSoundAtTheHostRate)
{
    const auto [extension, lossless] = GetParam();
    if ((juce::String (extension) == ".mp3" || juce::String (extension) == ".m4a") && ! ffmpegAvailable())
        GTEST_SKIP() << "ffmpeg is needed to make " << extension << " files";

    ScratchFolder scratch;
    const auto file = makeFile (scratch, extension);
    ASSERT_TRUE (file.existsAsFile()) << extension;

    const ReferenceLoader loader;
    const auto result = loader.load (file, hostRate);
    ASSERT_TRUE (result.ok()) << extension << ": " << result.error;
    EXPECT_TRUE (result.error.isEmpty());

    const auto& track = *result.track;
    ASSERT_EQ (track.left.size(), track.right.size());
    if (lossless)
        EXPECT_EQ (track.left.size(), 96000u) << extension;
    else // encoders add a little padding at either end
        EXPECT_NEAR ((double) track.left.size(), 96000.0, 4000.0) << extension;

    // Away from the edges: the level of each channel, so a swapped or mixed channel shows.
    const auto middle = track.left.size() / 2;
    const auto leftRms = rms (track.left, middle - 24000, middle + 24000);
    const auto rightRms = rms (track.right, middle - 24000, middle + 24000);
    EXPECT_NEAR (leftRms, 0.5 / std::sqrt (2.0), 0.01) << extension;
    EXPECT_NEAR (rightRms / leftRms, 0.5, 0.01) << extension;

    // As loud as the same tones made at the host rate.
    const auto ideal = measureIntegratedLoudness (toneAtHostRate (1000.0, 0.5f, 96000), toneAtHostRate (1000.0, 0.25f, 96000), hostRate);
    EXPECT_NEAR (track.loudnessLufs, ideal, lossless ? 0.15 : 0.3) << extension;
    EXPECT_EQ (loudestBand (result.spectrum), bandOf1kHz()) << extension;
}

INSTANTIATE_TEST_SUITE_P (EveryReadableType, ReferenceFormats, ::testing::Values (EncodedCase { ".wav", true }, EncodedCase { ".aiff", true }, EncodedCase { ".flac", true }, EncodedCase { ".ogg", false }, EncodedCase { ".mp3", false }, EncodedCase { ".m4a", false }), [] (const ::testing::TestParamInfo<EncodedCase>& c)
                          { return juce::String (c.param.extension).substring (1).toStdString(); });

//==============================================================================
TEST (ReferenceLoader, ResamplingKeepsPitchAndLevel)
{
    ScratchFolder scratch;
    const auto file = writeWav (scratch.file ("a.wav"), 1, fileRate, (int) fileRate * 2, sine (1000.0, fileRate, 0.5f));

    const auto result = ReferenceLoader().load (file, hostRate);
    ASSERT_TRUE (result.ok());
    const auto& left = result.track->left;

    // 1000 cycles a second at the host rate: 2000 rising and falling zero crossings.
    int crossings = 0;
    for (size_t i = 48000; i < 96000 - 1; ++i)
        if ((left[i] < 0.0f) != (left[i + 1] < 0.0f))
            ++crossings;
    EXPECT_NEAR (crossings, 2000, 2);
    EXPECT_NEAR (rms (left, 48000, 90000), 0.5 / std::sqrt (2.0), 0.005);
}

TEST (ReferenceLoader, ResampledLengthIsTheFileLengthAtTheHostRateRoundedDown)
{
    struct Case
    {
        double file, host;
        int samples;
        size_t expected;
    };
    // n / (file / host) in doubles would come out one short for the first three.
    const Case cases[] {
        { 48000.0, 44100.0, 48000, 44100 },
        { 96000.0, 44100.0, 96000, 44100 },
        { 48000.0, 88200.0, 48000, 88200 },
        { 44100.0, 48000.0, 44100, 48000 },
        { 22050.0, 48000.0, 33075, 72000 },
        { 44100.0, 48000.0, 44101, 48001 },
        { 48000.0, 48000.0, 50001, 50001 },
    };

    ScratchFolder scratch;
    const ReferenceLoader loader;
    for (const auto& c : cases)
    {
        const auto file = writeWav (scratch.file ("len.wav"), 2, c.file, c.samples, sine (440.0, c.file, 0.1f));
        const auto result = loader.load (file, c.host);
        ASSERT_TRUE (result.ok()) << c.file << " -> " << c.host;
        EXPECT_EQ (result.track->left.size(), c.expected) << c.file << " -> " << c.host;
        EXPECT_EQ (result.track->right.size(), c.expected);
    }
}

TEST (ReferenceLoader, MonoFileFillsBothChannelsAlike)
{
    ScratchFolder scratch;
    const auto file = writeWav (scratch.file ("mono.wav"), 1, fileRate, (int) fileRate, sine (300.0, fileRate, 0.3f));

    const auto result = ReferenceLoader().load (file, hostRate);
    ASSERT_TRUE (result.ok());
    EXPECT_EQ (result.track->left, result.track->right);
    EXPECT_GT (rms (result.track->left, 1000, 40000), 0.2);
}

TEST (ReferenceLoader, NeedsOneSecondAndUsesAtMostTheFirstTenMinutes)
{
    struct Case
    {
        const char* what;
        double rate;
        int samples;
        const char* error; // null: loads
        size_t expectedLength;
    };
    const Case cases[] {
        { "half a second", 48000.0, 24000, referenceTooShortText, 0 },
        { "a sample short of a second", 48000.0, 47999, referenceTooShortText, 0 },
        { "exactly one second", 48000.0, 48000, nullptr, 48000 },
        { "one second at an odd rate", 11025.0, 11025, nullptr, 11025 },
        { "601 seconds", 8000.0, 601 * 8000, nullptr, 600 * 8000 },
    };

    ScratchFolder scratch;
    const ReferenceLoader loader;
    for (const auto& c : cases)
    {
        const auto file = writeWav (scratch.file ("limits.wav"), 1, c.rate, c.samples, sine (200.0, c.rate, 0.2f));
        // Loaded at the file's own rate, so the length is the file's.
        const auto result = loader.load (file, c.rate);
        if (c.error == nullptr)
        {
            ASSERT_TRUE (result.ok()) << c.what << ": " << result.error;
            EXPECT_EQ (result.track->left.size(), c.expectedLength) << c.what;
        }
        else
        {
            EXPECT_FALSE (result.ok()) << c.what;
            EXPECT_EQ (result.error, c.error) << c.what;
        }
    }
}

//==============================================================================
TEST (ReferenceLoader, FilesNoDecoderCanReadAreRejected)
{
    using namespace std::string_view_literals;
    struct Case
    {
        const char* name;
        std::string_view content;
    };
    const Case cases[] {
        { "notes.wav", "This is a text file that only pretends to be audio.\n"sv },
        { "song.aiff", "FORM\x00\x00\x00\x04"
                       "AIFF"sv },
        { "song.flac", "fLaC but nothing that follows makes sense"sv },
        { "song.ogg", "OggS, then nothing a decoder could use"sv },
        { "song.mp3", "ID3\x04\x00\x00\x7f\x7f\x7f\x7f and a tag that never ends"sv },
        { "song.m4a", "\x00\x00\x00\x18"
                      "ftypM4A garbage garbage garbage"sv },
        { "song.txt", "RIFF\x24\x00\x00\x00WAVE"sv },
        { "empty.wav", ""sv },
    };

    const ReferenceLoader loader;
    for (const auto& c : cases)
    {
        const juce::MemoryBlock bytes (c.content.data(), c.content.size());
        const auto result = loadBytes (loader, c.name, bytes);
        EXPECT_FALSE (result.ok()) << c.name;
        EXPECT_EQ (result.error, referenceCannotOpenText) << c.name;
    }
}

TEST (ReferenceLoader, WavHeaderWithAnImpossibleRateIsRejected)
{
    ScratchFolder scratch;
    const auto file = writeWav (scratch.file ("rate.wav"), 1, 48000.0, 48000, sine (100.0, 48000.0, 0.2f));
    auto bytes = bytesOf (file);

    // The rate follows the format tag and the channel count in the "fmt " chunk.
    const auto fmt = std::string (static_cast<const char*> (bytes.getData()), 256).find ("fmt ");
    ASSERT_NE (fmt, std::string::npos);
    const juce::uint32 absurdRate = 4000000000u;
    bytes.copyFrom (&absurdRate, fmt + 12, 4);
    const auto result = loadBytes (ReferenceLoader(), "rate.wav", bytes);
    EXPECT_EQ (result.error, referenceCannotOpenText);
}

/** Cut short, or with bytes of the header overwritten: any outcome but a crash, and any error
    one of the two the user may see. Run it under a sanitizer to catch quieter damage. */
class DamagedReferenceFiles : public ReferenceFormats
{
};

TEST_P (DamagedReferenceFiles, FailOrLoadButNeverCrash)
{
    const auto extension = GetParam().extension;
    if ((juce::String (extension) == ".mp3" || juce::String (extension) == ".m4a") && ! ffmpegAvailable())
        GTEST_SKIP() << "ffmpeg is needed to make " << extension << " files";

    ScratchFolder scratch;
    const auto file = makeFile (scratch, extension);
    ASSERT_TRUE (file.existsAsFile());
    const auto original = bytesOf (file);
    const auto name = juce::String ("damaged") + extension;
    const ReferenceLoader loader;

    for (const auto fraction : { 0.0005, 0.004, 0.02, 0.1, 0.5, 0.97 })
    {
        juce::MemoryBlock truncated (original.getData(), (size_t) ((double) original.getSize() * fraction));
        const auto result = loadBytes (loader, name, truncated, 8000.0);
        EXPECT_TRUE (result.ok() || isOneOfTheUserTexts (result.error)) << name << " cut at " << fraction << ": " << result.error;
    }

    juce::Random random (7);
    for (int attempt = 0; attempt < 12; ++attempt)
    {
        auto scrambled = original;
        auto* data = static_cast<unsigned char*> (scrambled.getData());
        const auto span = std::min<int> (512, (int) scrambled.getSize());
        for (int k = 0; k < 8; ++k)
            data[random.nextInt (span)] = (unsigned char) random.nextInt (256);

        const auto result = loadBytes (loader, name, scrambled, 8000.0);
        EXPECT_TRUE (result.ok() || isOneOfTheUserTexts (result.error)) << name << " scrambled #" << attempt << ": " << result.error;
    }
}

INSTANTIATE_TEST_SUITE_P (EveryReadableType, DamagedReferenceFiles, ::testing::Values (EncodedCase { ".wav", true }, EncodedCase { ".aiff", true }, EncodedCase { ".flac", true }, EncodedCase { ".ogg", false }, EncodedCase { ".mp3", false }, EncodedCase { ".m4a", false }), [] (const ::testing::TestParamInfo<EncodedCase>& c)
                          { return juce::String (c.param.extension).substring (1).toStdString(); });

//==============================================================================
TEST (ReferenceMeasures, SpectrumFramesEndBeforeTheLastSample)
{
    // A 1 kHz tone where frame 0 lies and a 5 kHz tone where frame 1 would lie: frame 1 counts
    // only when at least one sample follows it.
    const auto loudBandOf = [] (double frequency)
    {
        std::vector<float> t (8192);
        for (size_t i = 0; i < t.size(); ++i)
            t[i] = (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * (double) i / hostRate);
        return loudestBand (measureReferenceSpectrum (t, t, hostRate));
    };
    const auto band5k = loudBandOf (5000.0);

    struct Case
    {
        size_t length;
        bool secondFrame;
    };
    for (const auto c : { Case { 12288, false }, Case { 12289, true } })
    {
        std::vector<float> samples (c.length, 0.0f);
        for (size_t i = 0; i < 4096; ++i)
            samples[i] = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (double) i / hostRate);
        for (size_t i = 8192; i < 12288; ++i)
            samples[i] = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 5000.0 * (double) i / hostRate);

        const auto spectrum = measureReferenceSpectrum (samples, samples, hostRate);
        // The 5 kHz band is wider, so the same tone spreads over more bins and reads lower.
        if (c.secondFrame)
            EXPECT_GT (spectrum[band5k], spectrum[bandOf1kHz()] - 20.0) << c.length;
        else
            EXPECT_LT (spectrum[band5k], spectrum[bandOf1kHz()] - 40.0) << c.length;
    }
}

TEST (ReferenceMeasures, SpectrumWithoutAFrameReadsMinus200)
{
    for (const size_t length : { 0u, 4096u })
    {
        const std::vector<float> samples (length, 0.5f);
        for (const auto level : measureReferenceSpectrum (samples, samples, hostRate))
            EXPECT_DOUBLE_EQ (level, -200.0) << length;
    }

    const std::vector<float> longer (4097, 0.5f);
    EXPECT_GT (measureReferenceSpectrum (longer, longer, hostRate)[0], -200.0);
}

TEST (ReferenceMeasures, SpectrumAveragesFramePowersNotDecibels)
{
    // Two frames, one silent: the mean power is half the loud frame's, 3 dB down, where a mean of
    // the dB values would sit far lower.
    std::vector<float> oneLoud (8192 + 4097, 0.0f);
    for (size_t i = 0; i < 4096; ++i)
        oneLoud[i] = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (double) i / hostRate);
    std::vector<float> justTheLoudFrame (oneLoud.begin(), oneLoud.begin() + 4097);

    const auto band = bandOf1kHz();
    const auto both = measureReferenceSpectrum (oneLoud, oneLoud, hostRate)[band];
    const auto single = measureReferenceSpectrum (justTheLoudFrame, justTheLoudFrame, hostRate)[band];
    EXPECT_NEAR (single - both, 10.0 * std::log10 (2.0), 0.01);
}

TEST (ReferenceMeasures, LoudnessFollowsLevelAndGatesSilence)
{
    std::vector<float> loud (48000 * 4), quiet (loud.size());
    for (size_t i = 0; i < loud.size(); ++i)
    {
        loud[i] = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 997.0 * (double) i / hostRate);
        quiet[i] = loud[i] * 0.5f;
    }

    const auto loudLufs = measureIntegratedLoudness (loud, loud, hostRate);
    EXPECT_NEAR (loudLufs - measureIntegratedLoudness (quiet, quiet, hostRate), 20.0 * std::log10 (2.0), 0.01);

    const std::vector<float> silence (loud.size(), 0.0f);
    EXPECT_DOUBLE_EQ (measureIntegratedLoudness (silence, silence, hostRate), -70.0);
}

TEST (ReferenceLoader, SamplesThatCannotBePlayedAreMadeSafe)
{
    // A float file may hold values no song has; they must never reach the host's output.
    ScratchFolder scratch;
    const auto file = scratch.file ("float.wav");
    const auto wild = [] (int, int i) -> float
    {
        switch (i % 5)
        {
            case 0:
                return std::numeric_limits<float>::quiet_NaN();
            case 1:
                return std::numeric_limits<float>::infinity();
            case 2:
                return -1.0e30f;
            case 3:
                return 0.25f;
            default:
                return -0.5f;
        }
    };
    juce::WavAudioFormat wav;
    ASSERT_TRUE (writeAudioFile (wav, file, 2, hostRate, 48000, wild, 32));

    const auto result = ReferenceLoader().load (file, hostRate);
    ASSERT_TRUE (result.ok());
    for (const auto* channel : { &result.track->left, &result.track->right })
        for (const auto sample : *channel)
            ASSERT_TRUE (std::isfinite (sample) && std::abs (sample) <= 4.0f) << sample;
    EXPECT_EQ (result.track->left[3], 0.25f);
    EXPECT_TRUE (std::isfinite (result.track->loudnessLufs));
    for (const auto level : result.spectrum)
        EXPECT_TRUE (std::isfinite (level));
}
